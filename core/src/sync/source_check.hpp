#pragma once
// Whether a discovered file differs from the row the cache holds for it.

#include <optional>
#include <string>
#include <vector>

#include "adapters/adapter.hpp"
#include "model/error.hpp"
#include "store/source_index.hpp"

namespace kestrune::sync {

class SourceCheck {
 public:
  enum class Verdict { Unchanged, Changed, Failed };

  // Unless forced, every file is held against `stamps`, those of the agent's
  // rows as the scan read them.
  SourceCheck(store::SourceStamps stamps, bool force);

  Verdict check(const std::string& hash, const adapters::DiscoveredSource& source) const;
  // Whether any of the files (with their path hashes) is not unchanged.
  bool any_differs(const std::vector<adapters::DiscoveredSource>& sources,
                   const std::vector<std::string>& hashes) const;
  // Why the last check failed.
  const model::CoreError& error() const { return *error_; }
  // A later copy of this path finds the row just written.
  void stored(const std::string& hash, const adapters::DiscoveredSource& source);

 private:
  bool force_;
  store::SourceStamps stamps_;
  mutable std::optional<model::CoreError> error_;
};

}  // namespace kestrune::sync

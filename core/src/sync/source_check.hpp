#pragma once
// Whether a discovered file differs from the row the cache holds for it.

#include <optional>
#include <string>
#include <vector>

#include "adapters/adapter.hpp"
#include "db/connection.hpp"
#include "model/error.hpp"
#include "store/source_index.hpp"

namespace kestrune::sync {

class SourceCheck {
 public:
  enum class Verdict { Unchanged, Changed, Failed };

  // Unless forced, every file is held against the stamps of the agent's rows,
  // read once here. A failed read fails every check.
  SourceCheck(db::Connection& conn, model::Agent agent, bool force, bool any_files);

  Verdict check(const std::string& hash, const adapters::DiscoveredSource& source) const;
  // Why the last check failed.
  const model::CoreError& error() const { return *error_; }
  // A later copy of this path finds the row just written.
  void stored(const std::string& hash, const adapters::DiscoveredSource& source);

 private:
  bool force_;
  store::SourceStamps stamps_;
  std::optional<model::CoreError> read_error_;
  mutable std::optional<model::CoreError> error_;
};

}  // namespace kestrune::sync

#pragma once
// The interface every product's source adapter implements. Adapters hold no
// state: every operation is a blocking call that may run on any thread.

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "model/enums.hpp"
#include "model/error.hpp"
#include "model/records.hpp"

namespace kestrune::adapters {

using model::Agent;
using model::CoreError;
using model::Result;

// One source file found by discovery.
struct DiscoveredSource {
  std::filesystem::path path;
  // For a WorkBuddy sub-agent transcript, the session whose folder holds it.
  std::optional<std::string> parent_session_id;
  // From the file's metadata; an adapter may fold several files' sizes in here.
  uint64_t byte_size = 0;
  int64_t mtime_ms = 0;
  model::SessionKind kind = model::SessionKind::Main;
  bool operator==(const DiscoveredSource&) const = default;
};

// Builds a DiscoveredSource from the file's metadata (links followed); nothing
// when the metadata cannot be read or the path is not a regular file.
std::optional<DiscoveredSource> make_discovered_source(
    const std::filesystem::path& path, model::SessionKind kind,
    std::optional<std::string> parent_session_id);

// Sorts by path in the order of std::filesystem::path's own comparison,
// component by component, for paths without repeated or trailing separators
// (those that listing folders makes); equal paths keep their order.
void sort_by_path(std::vector<DiscoveredSource>& sources);

// The key under which the cache holds a source file: the short hash of its
// path text (model::sha256_hex), so that no product path is stored.
std::string source_path_hash(const std::filesystem::path& path);
// source_path_hash of every source, in their order, spread over a few threads.
std::vector<std::string> source_path_hashes(const std::vector<DiscoveredSource>& sources);

// What the cache keeps of `source` beside its parse.
model::SourceRecord source_record(Agent agent, const DiscoveredSource& source,
                                  std::string path_hash, std::optional<std::string> app_version);

// Looked up by views as well as by texts.
using SessionTextMap = std::map<std::string, std::string, std::less<>>;

// The reads of one synchronisation of an agent's root folder beside its
// transcripts, in the order a sync makes them. A product that keeps its own
// database has it copied once for the whole run, not once per read.
class AgentScan {
 public:
  virtual ~AgentScan() = default;
  virtual Result<std::vector<DiscoveredSource>> discover_sources() = 0;
  // Failures give an empty map.
  virtual SessionTextMap session_titles() = 0;
  virtual SessionTextMap session_groups() = 0;
};

// The nine operations of an adapter. One object per product answers them,
// found by Agent in the registry (adapters/registry.hpp).
class SourceAdapter {
 public:
  virtual ~SourceAdapter() = default;
  virtual Agent agent() const = 0;
  virtual bool implemented() const = 0;
  virtual std::optional<std::filesystem::path> root_dir() const = 0;
  virtual std::vector<std::filesystem::path> watch_paths(
      const std::filesystem::path& root) const = 0;
  virtual std::optional<std::string> app_version() const { return std::nullopt; }
  virtual Result<std::vector<DiscoveredSource>> discover_sources(
      const std::filesystem::path& root) const = 0;
  virtual Result<model::ParsedSource> parse_source(const DiscoveredSource& source,
                                                   const std::filesystem::path& root,
                                                   bool with_titles) const = 0;
  // Failures give an empty map.
  virtual SessionTextMap session_titles(const std::filesystem::path& /*root*/) const { return {}; }
  virtual SessionTextMap session_groups(const std::filesystem::path& /*root*/) const { return {}; }
  // By default each read is the adapter's own call on `root`.
  virtual std::unique_ptr<AgentScan> begin_scan(const std::filesystem::path& root) const;
};

}  // namespace kestrune::adapters

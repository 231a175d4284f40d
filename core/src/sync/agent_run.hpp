#pragma once
// Everything one agent's run of a sync works with, and how it records a failure.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include "adapters/adapter.hpp"
#include "db/connection.hpp"
#include "model/structure.hpp"
#include "sync/sync.hpp"

namespace kestrune::sync {

struct AgentRun {
  db::Connection& conn;
  const adapters::SourceAdapter& adapter;
  Agent agent;
  bool force;
  bool show_titles;
  AgentScanReport& report;
  std::filesystem::path root;
  size_t parse_workers;
  uint64_t parse_budget_bytes;
  const BatchLimits& batch;
  adapters::SessionTextMap titles;
  model::Structure gathered;
};

// A failure that ends the agent's run.
void fail_scan(AgentScanReport& report, const model::CoreError& error);
// A failure of one file; the others go on.
void fail_file(AgentScanReport& report, const adapters::DiscoveredSource& source,
               std::string error);

}  // namespace kestrune::sync

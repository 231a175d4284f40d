#pragma once
// Structure fingerprints: per agent, the baseline the user acknowledged and
// everything ever seen, and what the seen Structure holds beyond the baseline.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "db/connection.hpp"
#include "model/enums.hpp"
#include "model/error.hpp"
#include "model/records.hpp"

namespace kestrune::store {

using model::Agent;
using model::CoreError;
using model::Result;
using model::Structure;

// One row of `fingerprints` as stored.
struct FingerprintRow {
  std::string agent;
  std::optional<std::string> app_version;
  std::optional<std::string> baseline_version;
  std::string baseline_json;
  std::string seen_json;
  int64_t updated_at_ms = 0;
  bool operator==(const FingerprintRow&) const = default;
};

// One agent's fingerprint as the status command shows it.
struct FingerprintStatus {
  Agent agent = Agent::WorkBuddy;
  std::optional<std::string> app_version;
  std::optional<std::string> baseline_version;
  std::string baseline_digest;
  std::string seen_digest;
  Structure additions;
  std::vector<std::string> addition_lines;
  int64_t updated_at_ms = 0;
  bool operator==(const FingerprintStatus&) const = default;
};

// What an update leaves for the agent.
struct FingerprintState {
  std::string baseline_digest;
  std::string seen_digest;
  Structure additions;
  std::vector<std::string> addition_lines;
  bool operator==(const FingerprintState&) const = default;
};

// The kinds of `seen` that the baseline's `fields` does not know, whole, and
// of the known ones the field names the baseline lacks. The baseline's `kinds`
// set is not consulted: a kind is known only through its field entry.
Structure structure_additions(const Structure& seen, const Structure& baseline);

// "新的事件类型：…", "新的数据表：…", then one line per kind with new fields.
std::vector<std::string> structure_additions_text(const Structure& additions,
                                                  const Structure& baseline);

// Folds the Structure gathered in one synchronisation into the agent's seen
// Structure; the first update also makes it the baseline. Gives the row's
// status as written. A stored text that does not read fails with
// "结构指纹读不出来: …" and changes nothing.
Result<FingerprintStatus> update_fingerprint(db::Connection& conn, Agent agent,
                                             const std::optional<std::string>& app_version,
                                             const Structure& gathered);

// Every row, by agent text.
Result<std::vector<FingerprintRow>> load_fingerprint_rows(db::Connection& conn);

// One status per row in row order, or the first row that does not read.
Result<std::vector<FingerprintStatus>> load_fingerprint_statuses(
    const std::vector<FingerprintRow>& rows);

// The seen Structure becomes the baseline, with the version last recorded.
Result<void> acknowledge_fingerprint(db::Connection& conn, Agent agent);

}  // namespace kestrune::store

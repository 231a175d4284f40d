/*
 * Tracks how the structure of an agent's data drifts from an accepted baseline, with one
 * `fingerprints` row per agent. `update_fingerprint` merges newly gathered structure into the
 * row's seen side and leaves an existing baseline alone; `acknowledge_fingerprint` makes the seen
 * side the new baseline. Digests and additions are not stored: `state_of` derives them from the
 * two structures, both on update and when `load_fingerprint_statuses` parses the rows from
 * `load_fingerprint_rows`.
 */
#include "store/fingerprints.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <iterator>
#include <set>
#include <string_view>

#include "model/structure.hpp"
#include "platform/paths.hpp"

namespace kestrune::store {
namespace {

constexpr std::string_view kEventPrefix = "event:";
constexpr std::string_view kTablePrefix = "table:";

// Both sets share one sort order, as set_difference requires; the end hint fits because results
// arrive in rising order.
std::set<std::string> minus(const std::set<std::string>& a, const std::set<std::string>& b) {
  std::set<std::string> out;
  std::set_difference(a.begin(), a.end(), b.begin(), b.end(), std::inserter(out, out.end()));
  return out;
}

// The shared empty set lets a kind without an entry read as having no fields, without inserting
// it, and keeps the returned reference valid.
const std::set<std::string>& fields_of(const Structure& s, const std::string& kind) {
  static const std::set<std::string> kNone;
  auto it = s.fields.find(kind);
  return it == s.fields.end() ? kNone : it->second;
}

std::string shown_name(std::string_view kind) {
  // Both prefixes are 6 characters long, so one cut serves both: `event:start` becomes `start`. A
  // prefix of another length would need its own count.
  if (kind.starts_with(kEventPrefix) || kind.starts_with(kTablePrefix)) kind.remove_prefix(6);
  return std::string(kind);
}

FingerprintState state_of(const Structure& baseline, const Structure& seen) {
  FingerprintState state;
  state.baseline_digest = model::structure_digest(baseline);
  state.seen_digest = model::structure_digest(seen);
  state.additions = structure_additions(seen, baseline);
  state.addition_lines = structure_additions_text(state.additions, baseline);
  return state;
}

}  // namespace

// If the baseline has `event:a` with x and y, and seen has `event:a` with x, y and z plus
// `table:t` with c, the result is `event:a` with z and `table:t` with c. What only the baseline
// has is not reported.
Structure structure_additions(const Structure& seen, const Structure& baseline) {
  Structure out;
  for (const auto& kind : seen.kinds) {
    const auto& fields = fields_of(seen, kind);
    auto known = baseline.fields.find(kind);
    // Known means an entry in `fields`, not in `kinds`. A new kind is kept even with no fields, so
    // its mere appearance counts.
    if (known == baseline.fields.end()) {
      out.kinds.insert(kind);
      out.fields[kind] = fields;
      continue;
    }
    auto added = minus(fields, known->second);
    if (added.empty()) continue;
    out.kinds.insert(kind);
    out.fields[kind] = std::move(added);
  }
  return out;
}

std::vector<std::string> structure_additions_text(const Structure& additions,
                                                  const Structure& baseline) {
  std::vector<std::string> new_events;
  std::vector<std::string> new_tables;
  std::vector<std::string> field_lines;
  for (const auto& kind : additions.kinds) {
    std::string shown = shown_name(kind);
    auto known = baseline.fields.find(kind);
    if (known == baseline.fields.end()) {
      (kind.starts_with(kEventPrefix) ? new_events : new_tables).push_back(std::move(shown));
      continue;
    }
    auto added = minus(fields_of(additions, kind), known->second);
    if (added.empty()) continue;
    field_lines.push_back(fmt::format("{} 多了{} {}", shown,
                                      kind.starts_with(kTablePrefix) ? "列" : "字段",
                                      fmt::join(added, "、")));
  }
  // Lines come out as new events, then new tables, then added fields. A new kind without the event
  // prefix is listed as a table.
  std::vector<std::string> lines;
  if (!new_events.empty())
    lines.push_back(fmt::format("新的事件类型：{}", fmt::join(new_events, "、")));
  if (!new_tables.empty())
    lines.push_back(fmt::format("新的数据表：{}", fmt::join(new_tables, "、")));
  std::move(field_lines.begin(), field_lines.end(), std::back_inserter(lines));
  return lines;
}

Result<FingerprintStatus> update_fingerprint(db::Connection& conn, Agent agent,
                                             const std::optional<std::string>& app_version,
                                             const Structure& gathered) {
  std::string_view agent_text = model::to_text(agent);
  Structure baseline;
  Structure seen;
  std::optional<std::string> baseline_version;
  {
    auto stmt = TRY(conn.prepare_cached(
        "SELECT baseline_version, baseline_json, seen_json FROM fingerprints WHERE agent = ?1"));
    TRY(stmt.bind_all(agent_text));
    auto row = TRY(stmt.step());
    if (!row) {
      // First time for this agent: what was gathered becomes the baseline, and `seen` stays empty
      // until the merge below.
      baseline = gathered;
      baseline_version = app_version;
    } else {
      // The stored baseline version is kept: a row at baseline 1 updated by version 2 holds app
      // version 2 and baseline 1 until acknowledged.
      auto version = TRY(stmt.get_optional_text(0));
      baseline_version = std::move(version);
      auto baseline_text = TRY(stmt.get_text(1));
      auto seen_text = TRY(stmt.get_text(2));
      // JSON that does not parse returns before the write, so the stored row stays as it was.
      auto b = TRY(model::structure_from_json(baseline_text));
      auto s = TRY(model::structure_from_json(seen_text));
      baseline = std::move(b);
      seen = std::move(s);
    }
  }
  model::merge_structure(seen, gathered);
  FingerprintState state = state_of(baseline, seen);
  int64_t now = platform::now_ms();

  TRY(conn.execute(
      "INSERT INTO fingerprints (agent, app_version, baseline_version, baseline_json, seen_json, "
      "updated_at_ms)\n"
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6)\n"
      "ON CONFLICT (agent) DO UPDATE SET\n"
      "app_version = excluded.app_version,\n"
      "baseline_version = excluded.baseline_version,\n"
      "baseline_json = excluded.baseline_json,\n"
      "seen_json = excluded.seen_json,\n"
      "updated_at_ms = excluded.updated_at_ms",
      agent_text, app_version, baseline_version, model::structure_to_json(baseline),
      model::structure_to_json(seen), now));
  return FingerprintStatus{agent,
                           app_version,
                           std::move(baseline_version),
                           std::move(state.baseline_digest),
                           std::move(state.seen_digest),
                           std::move(state.additions),
                           std::move(state.addition_lines),
                           now};
}

// Copies the stored texts without parsing them, so that turning them into statuses needs no
// connection.
Result<std::vector<FingerprintRow>> load_fingerprint_rows(db::Connection& conn) {
  auto stmt = TRY(conn.prepare_cached(
      "SELECT agent, app_version, baseline_version, baseline_json, seen_json, updated_at_ms\n"
      "FROM fingerprints ORDER BY agent"));
  std::vector<FingerprintRow> rows;
  for (;;) {
    auto more = TRY(stmt.step());
    if (!more) break;
    FingerprintRow row;
    row.agent = TRY(stmt.get_text(0));
    row.app_version = TRY(stmt.get_optional_text(1));
    row.baseline_version = TRY(stmt.get_optional_text(2));
    row.baseline_json = TRY(stmt.get_text(3));
    row.seen_json = TRY(stmt.get_text(4));
    row.updated_at_ms = TRY(stmt.get_i64(5));
    rows.push_back(std::move(row));
  }
  return rows;
}

Result<std::vector<FingerprintStatus>> load_fingerprint_statuses(
    const std::vector<FingerprintRow>& rows) {
  std::vector<FingerprintStatus> out;
  out.reserve(rows.size());
  for (const auto& row : rows) {
    auto agent = model::agent_from_text(row.agent);
    // One unknown agent fails the whole list instead of being left out.
    if (!agent) return std::unexpected(CoreError::database(model::unknown_value_error("agent")));
    auto baseline = TRY(model::structure_from_json(row.baseline_json));
    auto seen = TRY(model::structure_from_json(row.seen_json));
    FingerprintState state = state_of(baseline, seen);
    out.push_back({*agent, row.app_version, row.baseline_version, std::move(state.baseline_digest),
                   std::move(state.seen_digest), std::move(state.additions),
                   std::move(state.addition_lines), row.updated_at_ms});
  }
  return out;
}

Result<void> acknowledge_fingerprint(db::Connection& conn, Agent agent) {
  // SQL evaluates the right-hand sides on the old row, so both values come from the latest update.
  // `updated_at_ms` stays, and an agent without a row changes nothing yet succeeds.
  TRY(conn.execute(
      "UPDATE fingerprints SET baseline_json = seen_json, baseline_version = app_version WHERE "
      "agent = ?1",
      model::to_text(agent)));
  return {};
}

}  // namespace kestrune::store

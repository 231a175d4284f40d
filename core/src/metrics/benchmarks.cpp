/*
 * Summarizes labelled turns from the database into one entry per benchmark label, divided by
 * agent. Rows are folded one at a time into the group of their label and agent, and the groups are
 * closed into final figures only after the whole statement has been read. Durations and run totals
 * add up with saturation, and costs are kept apart by unit. A database error ends the work and
 * goes back to the caller.
 */
#include "metrics/benchmarks.hpp"

#include <array>
#include <unordered_set>

#include "model/time_math.hpp"
#include "model/turn_measures.hpp"
#include "store/turn_rows.hpp"

namespace kestrune::metrics {
namespace {

using model::DurationSource;
using model::Result;
using model::sat_add;

// One label's runs of one agent, folded as they are read.
struct Group {
  std::vector<int64_t> durations;
  int64_t duration_sum = 0;
  int64_t reported = 0;
  int64_t estimated = 0;
  std::unordered_set<std::string> sessions;
  AgentBenchmark out;

  void add(const store::TurnRow& row, const std::optional<std::pair<std::string, double>>& cost) {
    const model::Turn& t = row.turn;
    int64_t d = model::sat_sub(t.ended_ms, t.started_ms);
    durations.push_back(d);
    duration_sum = sat_add(duration_sum, d);
    if (t.duration_source == DurationSource::Reported) ++reported;
    if (t.duration_source == DurationSource::Estimated) ++estimated;
    ++out.runs;
    // split_runs, split_ms and split_measures cover the same subset of turns, so they belong with
    // one another and not with runs or measures.
    if (t.split != DurationSource::Missing) {
      ++out.split_runs;
      out.split_ms = sat_add(out.split_ms, d);
      model::add_measures(out.split_measures, t.measures);
    }
    model::add_measures(out.measures, t.measures);
    model::add_present(out.output_tokens, t.usage.output_tokens);
    // Amounts in different units are never added together; a cost without a unit is filed under
    // "unknown".
    if (t.usage.cost) out.cost_by_unit[t.usage.cost_unit.value_or("unknown")] += *t.usage.cost;
    // Each row carries its session's cost, so it is added only when insert reports a new session;
    // three turns of one session count it once. The set belongs to the group, so a session with
    // runs under two labels adds its cost to both.
    if (sessions.insert(row.session_id).second && cost) {
      out.session_cost_by_unit[cost->first] += cost->second;
    }
  }

  // Call once, after at least one add: it divides by out.runs and moves durations and out away.
  AgentBenchmark close(model::Agent agent) {
    out.agent = agent;
    out.duration_ms = summarize_durations(std::move(durations));
    // Integer division drops the fraction: runs of 1000 and 1501 ms average 1250.
    out.avg_duration_ms = duration_sum / out.runs;
    // The weakest source among the runs names the whole: three reported runs give Reported, two
    // reported and one estimated give Estimated, and a single run of another source gives
    // Inferred.
    if (reported == out.runs) {
      out.duration_source = DurationSource::Reported;
    } else if (reported + estimated == out.runs) {
      out.duration_source = DurationSource::Estimated;
    } else {
      out.duration_source = DurationSource::Inferred;
    }
    // out is a member, so without std::move the return would copy it.
    return std::move(out);
  }
};

using Groups = std::array<std::optional<Group>, model::kAllAgents.size()>;

}  // namespace

Result<std::vector<std::string>> list_benchmark_labels(db::Connection& conn) {
  auto stmt = TRY(conn.prepare_cached("SELECT DISTINCT label FROM benchmarks ORDER BY label"));
  std::vector<std::string> labels;
  TRY(stmt.for_each_row([&](db::Statement& s) -> Result<void> {
    auto label = TRY(s.get_text(0));
    labels.push_back(std::move(label));
    return {};
  }));
  return labels;
}

namespace {

Result<bool> any_label(db::Connection& conn) {
  auto stmt = TRY(conn.prepare_cached("SELECT EXISTS (SELECT 1 FROM benchmarks)"));
  auto row = TRY(stmt.step());
  if (!row) return false;
  auto n = TRY(stmt.get_i64(0));
  return n != 0;
}

}  // namespace

Result<std::vector<BenchmarkSummary>> compute_benchmarks(db::Connection& conn) {
  // The labelled turns' statement walks every turn to find them; without a
  // label it would find none.
  if (!TRY(any_label(conn))) return std::vector<BenchmarkSummary>{};
  auto stmt = TRY(conn.prepare_cached(store::labelled_turns_sql()));
  // std::map orders labels by their bytes, as the answer needs.
  std::map<std::string, Groups> by_label;
  TRY(stmt.for_each_row([&](db::Statement& s) -> Result<void> {
    auto row = TRY(store::map_turn_row(s));
    auto amount = TRY(s.get_optional_f64("session_cost"));
    auto unit = TRY(s.get_optional_text("session_cost_unit"));
    if (!row.benchmark_label) return {};
    std::optional<std::pair<std::string, double>> session_cost;
    if (amount) session_cost.emplace(unit.value_or(""), *amount);
    // The agent's enum value is the array index, so the values must stay below the size of
    // kAllAgents. A label's entry is created here and filled at once, so no label ends up without
    // a group.
    std::optional<Group>& group = by_label[*row.benchmark_label][static_cast<size_t>(row.agent)];
    if (!group) group.emplace();
    group->add(row, session_cost);
    return {};
  }));

  std::vector<BenchmarkSummary> out;
  out.reserve(by_label.size());
  for (auto& [label, groups] : by_label) {
    BenchmarkSummary summary{label, 0, {}};
    // Agents come out in kAllAgents order whatever the row order, and those without runs under the
    // label are left out.
    for (model::Agent agent : model::kAllAgents) {
      std::optional<Group>& group = groups[static_cast<size_t>(agent)];
      if (!group) continue;
      summary.agents.push_back(group->close(agent));
      summary.total_runs = sat_add(summary.total_runs, summary.agents.back().runs);
    }
    out.push_back(std::move(summary));
  }
  return out;
}

}  // namespace kestrune::metrics

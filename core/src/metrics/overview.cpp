/*
 * Folds sessions and turns into one Overview, read from the database by compute_overview or fed in
 * by a caller through OverviewFold. Turns come first: each adds to the counts, sums and tables by
 * name and, under a time window, marks its session as having a turn. Session rows and step
 * latencies follow in finish, which merges rows into logical sessions, ranks the tables and
 * derives idle time and the source labels. finish moves the result out, so a fold serves once.
 */
#include "metrics/overview.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <set>
#include <span>
#include <unordered_set>
#include <utility>

#include "metrics/float_order.hpp"
#include "metrics/totals.hpp"
#include "model/time_math.hpp"
#include "model/turn_measures.hpp"
#include "store/read_model.hpp"
#include "store/session_rows.hpp"
#include "store/session_selection.hpp"

namespace kestrune::metrics {
namespace {

using model::DurationSource;
using model::Result;
using model::sat_add;
using model::sat_sub;

// One logical session (agent and product session id), however many rows.
struct SessionTally {
  // Earliest start and latest end over the session's rows. If either stays empty, the session adds
  // no calendar time but is still counted.
  std::optional<int64_t> start;
  std::optional<int64_t> end;
  std::optional<double> context_tokens;
  // Unit and amount are set together, so an amount never ends up beside the unit of another row.
  std::optional<std::pair<std::string, double>> cost;
};

// A present value wins over an absent one.
template <typename Pick>
void keep(std::optional<int64_t>& into, std::optional<int64_t> v, Pick pick) {
  if (v) into = into ? pick(*into, *v) : *v;
}

// kept is null without a time window, and then every row counts. Otherwise a row whose id is not
// in it is skipped before it can touch warnings, spans or costs.
void fold_sessions(Overview& o, const std::vector<const store::SessionRow*>& rows,
                   const std::unordered_set<int64_t>* kept) {
  // Views of the rows' own texts, which outlive the fold.
  std::map<std::pair<model::Agent, std::string_view>, SessionTally> tallies;
  // Only whether a file was met: no order.
  struct SourceHash {
    size_t operator()(const std::pair<model::Agent, std::string_view>& k) const {
      return std::hash<std::string_view>{}(k.second) ^ static_cast<size_t>(k.first);
    }
  };
  std::unordered_set<std::pair<model::Agent, std::string_view>, SourceHash> sources_counted;
  for (const store::SessionRow* each : rows) {
    const store::SessionRow& row = *each;
    if (kept && !kept->contains(row.id)) continue;
    // A source file holding several sessions adds its warnings once.
    if (sources_counted.emplace(row.agent, row.source_path_hash).second)
      model::merge_counts(o.warnings, row.warnings);
    // Rows with the same agent and session id share a tally, so overlapping rows are not counted
    // twice: 100..200 and 150..400 become 100..400, a span of 300 rather than 350.
    SessionTally& tally = tallies[{row.agent, row.session_id}];
    // Within a row the recorded time wins and the event time only fills a gap; between rows the
    // earliest start and the latest end win.
    keep(tally.start, row.started_ms ? row.started_ms : row.first_event_ms,
         [](int64_t a, int64_t b) { return std::min(a, b); });
    keep(tally.end, row.ended_ms ? row.ended_ms : row.last_event_ms,
         [](int64_t a, int64_t b) { return std::max(a, b); });
    // Rows come newest source first, so the newest one with a value sets it.
    if (!tally.cost && row.cost) tally.cost.emplace(row.cost_unit.value_or(""), *row.cost);
    if (!tally.context_tokens && row.context) tally.context_tokens = row.context->total_tokens;
  }
  o.sessions = static_cast<int64_t>(tallies.size());
  for (const auto& [key, tally] : tallies) {
    if (tally.start && tally.end) {
      int64_t span = sat_sub(*tally.end, *tally.start);
      // An end at or before the start adds nothing, so bad times in one session cannot shrink the
      // total.
      if (span > 0) o.calendar_ms = sat_add(o.calendar_ms, span);
    }
    if (tally.cost) {
      o.session_cost_by_unit[tally.cost->first] += tally.cost->second;
      o.sessions_with_cost += 1;
    }
    // The largest context of a session, not a sum. Without a positive value the field stays empty.
    if (tally.context_tokens && *tally.context_tokens > 0)
      o.session_context_tokens =
          std::max(o.session_context_tokens.value_or(0.0), *tally.context_tokens);
  }
}

// The turn pass. Sums go in the turns' order, so the float totals are the
// same whichever way the turns are read.
class TurnFold {
 public:
  // Keeps a reference to o and writes into it as turns arrive, so o must outlive the fold.
  TurnFold(Overview& o, bool texts_outlive)
      : o_(o),
        tools_(texts_outlive),
        models_(texts_outlive),
        cost_by_unit_(texts_outlive),
        end_reasons_(texts_outlive) {}

  // Counts and sums reach the overview at once; durations and the tables by name wait in the
  // members until finish.
  void add(const store::TurnFacts& t) {
    int64_t d = sat_sub(t.ended_ms, t.started_ms);
    durations_.push_back(d);
    o_.turns += 1;
    o_.active_ms = sat_add(o_.active_ms, d);
    // Turns without a split stay out of split_ms, so that shares of time by kind are taken only
    // over turns whose time could be divided. The ids collected here tell the caller whose step
    // latencies to fetch.
    if (t.split == DurationSource::Missing) {
      o_.turns_without_split += 1;
    } else {
      o_.split_ms = sat_add(o_.split_ms, d);
      split_turns_.push_back(t.id);
    }
    if (t.duration_source == DurationSource::Reported) o_.turns_with_reported_duration += 1;
    if (t.duration_source == DurationSource::Estimated) o_.turns_with_estimated_duration += 1;
    model::add_measures(o_.measures, t.measures);
    if (t.has_marker) o_.turns_with_end_marker += 1;
    model::add_tokens(o_.tokens, t.tokens);
    if (t.cost) *cost_by_unit_.at(t.cost_unit.value_or("unknown")).first += *t.cost;
    add_tool_stats(tools_, t.tools);
    add_model_stats(models_, t.models);
    if (t.end_reason) *end_reasons_.at(*t.end_reason).first += 1;
  }

  const std::vector<int64_t>& split_turns() const { return split_turns_; }

  // Runs once, after the last add, because it moves the durations and tables out of the members.
  void finish() {
    auto costs = std::move(cost_by_unit_).take();
    o_.cost_by_unit = std::map<std::string, double>(costs.begin(), costs.end());
    auto reasons = std::move(end_reasons_).take();
    o_.end_reasons = std::map<std::string, int64_t>(reasons.begin(), reasons.end());
    o_.turn_duration_ms = summarize_durations(std::move(durations_));
    o_.by_tool = ranked(std::move(tools_).take());
    o_.by_model = ranked(std::move(models_).take());
  }

 private:
  // Ascending names, then stably most ms first.
  template <typename Stat>
  static std::vector<Stat> ranked(std::map<std::string, Stat, std::less<>> table) {
    std::vector<Stat> out;
    out.reserve(table.size());
    for (auto& [name, stat] : table) out.push_back(std::move(stat));
    std::stable_sort(out.begin(), out.end(), [](const Stat& a, const Stat& b) {
      // Integer keys give a consistent order even if a time is NaN. Comparing the doubles
      // themselves would break the ordering that stable_sort requires.
      return total_order_key(a.ms) > total_order_key(b.ms);
    });
    return out;
  }

  Overview& o_;
  std::vector<int64_t> durations_;
  std::vector<int64_t> split_turns_;
  NamedTotals<model::ToolStat> tools_;
  NamedTotals<model::ModelStat> models_;
  NamedTotals<double> cost_by_unit_;
  NamedTotals<int64_t> end_reasons_;
};

// Reads finished totals, so both the session fold and the turn fold must be complete before it
// runs.
std::map<std::string, DurationSource> sources_of(const Overview& o) {
  // A split_ms of 0 counts as missing even when some turn has a split.
  const DurationSource split = o.split_ms > 0 ? DurationSource::Inferred : DurationSource::Missing;
  DurationSource turn_duration = DurationSource::Inferred;
  // One weaker turn lowers the whole label. Of 5 turns, 3 reported and 2 estimated give Estimated,
  // while 3 reported and 1 estimated leave one over and give Inferred. No turns at all also give
  // Inferred.
  if (o.turns > 0 && o.turns_with_reported_duration == o.turns)
    turn_duration = DurationSource::Reported;
  else if (o.turns > 0 &&
           o.turns_with_reported_duration + o.turns_with_estimated_duration == o.turns)
    turn_duration = DurationSource::Estimated;
  auto present = [](bool yes) { return yes ? DurationSource::Reported : DurationSource::Missing; };
  return {
      {"active_time", DurationSource::Inferred},
      {"calendar_span", DurationSource::Inferred},
      {"cost", present(!o.cost_by_unit.empty())},
      {"interaction_time", split},
      {"model_time", split},
      {"session_cost", present(o.sessions_with_cost > 0)},
      {"step_latency", split},
      {"tokens", present(o.tokens.input_tokens || o.tokens.output_tokens)},
      {"tool_time", split},
      {"turn_duration", turn_duration},
  };
}

}  // namespace

// Stays at one heap address for its whole life, so the reference that fold holds to overview
// remains valid.
struct OverviewFold::State {
  State(bool w, bool texts_outlive) : fold(overview, texts_outlive), windowed(w) {}
  Overview overview;
  TurnFold fold;
  bool windowed;
  // Row ids, filled only under a time window; fold_sessions matches them against SessionRow::id.
  std::unordered_set<int64_t> sessions_with_turns;
};

OverviewFold::OverviewFold(const store::TurnFilter& f, Texts texts)
    : state_(std::make_unique<State>(f.since_ms || f.until_ms, texts == Texts::OutliveTheFold)) {}
// Defined here because unique_ptr needs the complete State to delete it.
OverviewFold::~OverviewFold() = default;

void OverviewFold::add_turn(const store::TurnFacts& turn) {
  // Without a window this set is not needed: every selected session counts then, even one without
  // turns.
  if (state_->windowed) state_->sessions_with_turns.insert(turn.session->rowid);
  state_->fold.add(turn);
}

const std::vector<int64_t>& OverviewFold::split_turns() const {
  return state_->fold.split_turns();
}

// Callable only on an rvalue, since it empties the fold. The session rows must stay alive during
// the call, as the tallies view their texts.
Overview OverviewFold::finish(const std::vector<const store::SessionRow*>& sessions,
                              std::vector<int64_t> step_latencies) && {
  Overview& o = state_->overview;
  // With a time window only the sessions that have a turn inside it count.
  fold_sessions(o, sessions, state_->windowed ? &state_->sessions_with_turns : nullptr);
  o.step_latency_ms = summarize_durations(std::move(step_latencies));
  state_->fold.finish();
  // Summed turn time can exceed the summed spans, for instance when turns overlap or a session has
  // no span. 5000 ms of span with 7000 active gives 0, not -2000.
  o.idle_ms = std::max<int64_t>(0, sat_sub(o.calendar_ms, o.active_ms));
  o.sources = sources_of(o);
  return std::move(o);
}

// Each read depends on the one before: the ids select sessions and turns, and the turns that have
// a split decide which latencies are read.
Result<Overview> compute_overview(db::Connection& conn, const store::TurnFilter& f) {
  auto model = TRY(store::ReadModel::current(conn));
  auto ids = TRY(model->session_ids(conn, f));
  auto sessions = TRY(model->session_rows(ids, store::effective_kinds(f)));
  // Promises that the texts of the turns live as long as the fold. model is declared earlier, so
  // it is released after the fold.
  OverviewFold fold(f, OverviewFold::Texts::OutliveTheFold);
  TRY(model->for_each_turn(ids, f, [&](const store::TurnFacts& turn) {
    fold.add_turn(turn);
    return true;
  }));
  // Gathered at their exact size: a large history has hundreds of thousands.
  std::vector<std::span<const int64_t>> parts;
  // The spans only view the latencies. Adding up their sizes first lets the vector allocate once
  // instead of growing and copying.
  size_t total = 0;
  for (int64_t turn : fold.split_turns()) {
    parts.push_back(TRY(model->step_latencies(turn)));
    total += parts.back().size();
  }
  std::vector<int64_t> latencies;
  latencies.reserve(total);
  for (auto part : parts) latencies.insert(latencies.end(), part.begin(), part.end());
  return std::move(fold).finish(sessions, std::move(latencies));
}

}  // namespace kestrune::metrics

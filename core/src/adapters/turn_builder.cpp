/*
 * Folds a run of events into turns and charges the time between events to the model, to tools or
 * to waiting on the user. A prompt closes the open turn and starts the next; an end marker or
 * finish() closes it too. Within a turn, model output puts its tool calls on a pending list and
 * results take them off. That list decides who is charged for the next gap and whether the next
 * output may start a new step.
 */
#include "adapters/turn_builder.hpp"

#include <algorithm>
#include <utility>

#include "model/time_math.hpp"

namespace kestrune::adapters {
namespace {

using model::Bucket;
using model::sat_add;
using model::sat_sub;
using model::StepKind;
using model::Usage;

// Tests presence, not value: a usage of zeros counts as numbers. Cost alone is enough here, but
// not in has_tokens.
bool has_numbers(const Usage& u) {
  return u.input_tokens || u.output_tokens || u.cached_tokens || u.reasoning_tokens || u.cost;
}

bool has_tokens(const Usage& u) {
  return u.input_tokens || u.output_tokens || u.cached_tokens || u.reasoning_tokens;
}

// An absent member stays absent until a number arrives, which keeps unknown apart from zero.
void add_member(std::optional<double>& into, const std::optional<double>& add) {
  if (!add) return;
  into = into ? *into + *add : *add;
}

void add_usage(Usage& into, const Usage& add) {
  add_member(into.input_tokens, add.input_tokens);
  add_member(into.output_tokens, add.output_tokens);
  add_member(into.cached_tokens, add.cached_tokens);
  add_member(into.reasoning_tokens, add.reasoning_tokens);
  add_member(into.cost, add.cost);
  if (!into.cost_unit && add.cost_unit) into.cost_unit = add.cost_unit;
}

// The one open turn and everything that lives only while it is open.
class OpenTurn {
 public:
  OpenTurn(int64_t ordinal, int64_t at_ms) : last_ms_(at_ms), ended_ms_(at_ms) {
    turn_.ordinal = ordinal;
    turn_.started_ms = at_ms;
  }

  void model_output(const TimelineEvent& e, model::Warnings& w) {
    // The gap is charged before this output's own calls become pending, so it goes to whatever was
    // running until now.
    int64_t gap = gap_to(e.at_ms, w);
    Bucket bucket = assign_gap(gap);

    model::Step step;
    // A step starts at the turn's first output, or at the first output after a tool result if no
    // call is still pending. With calls A and B open and only A answered, the next output stays in
    // the current step.
    if (step_start_due_ && pending_.empty()) {
      ++step_index_;
      usage_taken_ = false;
      step.is_step_start = true;
      if (e.model) {
        model::ModelStat& m = model_stat(*e.model);
        m.steps += 1;
        m.ms += static_cast<double>(gap);
      }
    }
    if (e.usage && has_numbers(*e.usage)) {
      // A step takes one usage. If two of its outputs each report 100 input tokens, the turn gains
      // 100 and the second is counted as a duplicate.
      if (usage_taken_) {
        w.duplicate_usage_records += 1;
      } else {
        usage_taken_ = true;
        add_usage(turn_.usage, *e.usage);
        if (e.model) {
          model::ModelStat& m = model_stat(*e.model);
          m.input_tokens += e.usage->input_tokens.value_or(0);
          m.output_tokens += e.usage->output_tokens.value_or(0);
          m.cost += e.usage->cost.value_or(0);
        }
        step.usage = e.usage;
      }
    }
    if (e.is_error) {
      turn_.measures.model_error_count += 1;
      step.has_error = true;
    }
    step.seq = seq_++;
    step.at_ms = e.at_ms;
    step.kind = StepKind::ModelOutput;
    step.bucket = bucket;
    step.duration_ms = gap;
    if (!e.tool_calls.empty()) step.tool = e.tool_calls.front().tool;
    step.model = e.model;
    step.step_index = step_index_;
    turn_.steps.push_back(std::move(step));

    for (const ToolCallRef& call : e.tool_calls) {
      turn_.measures.tool_call_count += 1;
      tool_stat(call.tool).calls += 1;
      // Without an id no result could take the call off the list, so it is counted but not made
      // pending.
      if (call.call_id.empty()) continue;
      // A repeated id replaces its pending entry, so one result settles it and it takes one share
      // of the time.
      if (auto it = find_pending(call.call_id); it != pending_.end()) {
        *it = call;
      } else {
        pending_.push_back(call);
      }
    }
    last_ms_ = ended_ms_ = e.at_ms;
    step_start_due_ = false;
  }

  // False when the result pairs with nothing, so the caller counts an orphan.
  bool tool_result(const TimelineEvent& e, model::Warnings& w) {
    // This comes before any change, so a rejected result leaves the turn as it was, and its time
    // falls into the next event's gap.
    if (e.tool_results.empty() || pending_.empty() ||
        find_pending(e.tool_results.front().call_id) == pending_.end()) {
      return false;
    }
    // Charged while the answered calls are still pending, so that they get their share of the
    // wait.
    int64_t gap = gap_to(e.at_ms, w);
    Bucket bucket = assign_gap(gap);

    std::optional<std::string> tool;
    bool failed = false;
    for (const ToolResultRef& result : e.tool_results) {
      auto it = find_pending(result.call_id);
      if (it == pending_.end()) continue;
      // The step is named after the first call that matches. The name is copied before erase,
      // which invalidates the iterator.
      if (!tool) tool = it->tool;
      if (result.is_error) {
        failed = true;
        turn_.measures.tool_fail_count += 1;
        tool_stat(it->tool).failures += 1;
      }
      pending_.erase(it);
    }

    model::Step step;
    step.seq = seq_++;
    step.at_ms = e.at_ms;
    step.kind = StepKind::ToolResult;
    step.bucket = bucket;
    step.duration_ms = gap;
    step.tool = std::move(tool);
    step.status = failed ? "failed" : "completed";
    step.step_index = step_index_;
    turn_.steps.push_back(std::move(step));

    last_ms_ = ended_ms_ = e.at_ms;
    step_start_due_ = true;
    return true;
  }

  // The time from the last step to the marker goes to other_ms, and ended_ms_ stays put: a last
  // step at 5000 and a marker at 5600 add 600.
  void end_marker(const TimelineEvent& e) {
    turn_.measures.other_ms =
        sat_add(turn_.measures.other_ms, std::max<int64_t>(0, sat_sub(e.at_ms, ended_ms_)));
    turn_.marker_ms = e.at_ms;
    turn_.end_reason = e.end_text;
  }

  void context_snapshot(const model::ContextUsage& context) { turn_.context = context; }

  // Moves the turn out, so the object is finished afterwards; State::close resets it at once.
  model::Turn close() && {
    turn_.ended_ms = ended_ms_;
    turn_.measures.step_count = step_index_;
    turn_.duration_source = model::DurationSource::Inferred;
    turn_.split = model::DurationSource::Inferred;
    // A step keeps its usage on one record at most, so counting records counts steps.
    turn_.measures.steps_with_usage = std::ranges::count_if(turn_.steps, [](const model::Step& s) {
      return s.step_index >= 1 && s.usage && has_tokens(*s.usage);
    });
    return std::move(turn_);
  }

 private:
  // A negative gap is time running backwards: counted, and taken as no time.
  int64_t gap_to(int64_t at_ms, model::Warnings& w) const {
    int64_t gap = sat_sub(at_ms, last_ms_);
    if (gap >= 0) return gap;
    w.out_of_order_events += 1;
    return 0;
  }

  // While calls are pending the time is theirs, shared evenly; time spent only
  // waiting on the user also counts as interaction.
  Bucket assign_gap(int64_t gap) {
    if (pending_.empty()) {
      turn_.measures.model_ms = sat_add(turn_.measures.model_ms, gap);
      return Bucket::Model;
    }
    // A gap of 900 with three calls pending gives each tool 300, while tool_ms grows by 900 once.
    // One call that does not wait for the user is enough to make the bucket Tool.
    double share = static_cast<double>(gap) / static_cast<double>(pending_.size());
    bool all_wait = true;
    for (const ToolCallRef& call : pending_) {
      tool_stat(call.tool).ms += share;
      all_wait = all_wait && call.waits_for_user;
    }
    turn_.measures.tool_ms = sat_add(turn_.measures.tool_ms, gap);
    if (!all_wait) return Bucket::Tool;
    turn_.measures.interaction_ms = sat_add(turn_.measures.interaction_ms, gap);
    return Bucket::Interaction;
  }

  std::vector<ToolCallRef>::iterator find_pending(const std::string& call_id) {
    return std::ranges::find(pending_, call_id, &ToolCallRef::call_id);
  }

  model::ToolStat& tool_stat(const std::string& tool) {
    auto [it, added] = turn_.tool_stats.try_emplace(tool);
    if (added) it->second.tool = tool;
    return it->second;
  }

  model::ModelStat& model_stat(const std::string& name) {
    auto [it, added] = turn_.model_stats.try_emplace(name);
    if (added) it->second.model = name;
    return it->second;
  }

  model::Turn turn_;
  int64_t last_ms_;
  int64_t ended_ms_;
  // 0 until the first output, which makes it 1.
  int64_t step_index_ = 0;
  int64_t seq_ = 0;
  bool step_start_due_ = true;
  bool usage_taken_ = false;
  // Calls made and not yet answered, with no id twice.
  std::vector<ToolCallRef> pending_;
};

}  // namespace

struct TurnBuilder::State {
  TurnBatch batch;
  std::optional<OpenTurn> open;

  void close() {
    if (!open) return;
    batch.turns.push_back(std::move(*open).close());
    open.reset();
  }
};

TurnBuilder::TurnBuilder() : state_(std::make_unique<State>()) {}
// The moves and the destructor are defaulted here because destroying State needs its full
// definition.
TurnBuilder::TurnBuilder(TurnBuilder&&) noexcept = default;
TurnBuilder& TurnBuilder::operator=(TurnBuilder&&) noexcept = default;
TurnBuilder::~TurnBuilder() = default;

void TurnBuilder::add(const TimelineEvent& e) {
  State& s = *state_;
  model::Warnings& w = s.batch.warnings;
  switch (e.kind) {
    case StepKind::UserPrompt:
      // Closing first puts the old turn into the batch, so the batch size is the new turn's
      // ordinal: 0 for the first prompt.
      s.close();
      s.open.emplace(static_cast<int64_t>(s.batch.turns.size()), e.at_ms);
      break;
    case StepKind::ModelOutput:
      if (s.open) {
        s.open->model_output(e, w);
      } else {
        // Output before the first prompt, or after an end marker and before the next prompt,
        // belongs to no turn.
        w.orphan_model_events += 1;
      }
      break;
    case StepKind::ToolResult:
      if (!s.open || !s.open->tool_result(e, w)) w.orphan_tool_results += 1;
      break;
    case StepKind::TurnEnd:
      // A marker without an open turn is ignored and raises no warning.
      if (!s.open) break;
      s.open->end_marker(e);
      s.close();
      break;
    case StepKind::ContextSnapshot:
      if (s.open && e.context) s.open->context_snapshot(*e.context);
      break;
  }
}

// A turn still open at the end of the events is kept, ending at its last step. The batch is moved
// out, so the builder is used up.
TurnBatch TurnBuilder::finish() && {
  state_->close();
  return std::move(state_->batch);
}

TurnBatch build_turns(const std::vector<TimelineEvent>& events) {
  TurnBuilder builder;
  for (const TimelineEvent& e : events) builder.add(e);
  return std::move(builder).finish();
}

}  // namespace kestrune::adapters

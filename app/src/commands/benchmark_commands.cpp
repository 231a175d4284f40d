#include "commands/benchmark_commands.hpp"

#include "commands/query_json.hpp"
#include "commands/task.hpp"
#include "metrics/benchmarks.hpp"
#include "store/benchmark_labels.hpp"

namespace kestrune::commands {
namespace {

json::Json label_json(const std::optional<std::string>& label) {
  return json::value_or_null(label);
}

json::Json agent_benchmark_json(const metrics::AgentBenchmark& a) {
  return {{"agent", model::to_text(a.agent)},
          {"runs", a.runs},
          {"duration_ms", duration_stats_json(a.duration_ms)},
          {"avg_duration_ms", a.avg_duration_ms},
          {"duration_source", model::to_text(a.duration_source)},
          {"split_runs", a.split_runs},
          {"split_ms", a.split_ms},
          {"model_ms", a.model_ms},
          {"tool_ms", a.tool_ms},
          {"interaction_ms", a.interaction_ms},
          {"tool_calls", a.tool_calls},
          {"tool_failures", a.tool_failures},
          {"model_errors", a.model_errors},
          {"output_tokens", json::number_or_null(a.output_tokens)},
          {"cost_by_unit", cost_table_json(a.cost_by_unit)},
          {"session_cost_by_unit", cost_table_json(a.session_cost_by_unit)}};
}

json::Json benchmarks_json(const std::vector<metrics::BenchmarkSummary>& summaries) {
  json::Json out = json::Json::array();
  for (const auto& s : summaries) {
    json::Json agents = json::Json::array();
    for (const auto& a : s.agents) agents.push_back(agent_benchmark_json(a));
    out.push_back(
        {{"label", s.label}, {"total_runs", s.total_runs}, {"agents", std::move(agents)}});
  }
  return out;
}

json::Json labels_json(const std::vector<std::string>& labels) {
  json::Json out = json::Json::array();
  for (const auto& l : labels) out.push_back(l);
  return out;
}

template <typename SetLabel>
void start_labelling(Call&& call, std::shared_ptr<CommandHost> host, std::string_view id_key,
                     SetLabel set_label) {
  start_cache_command(
      std::move(call), std::move(host),
      [id_key](
          ArgumentReader& args) -> CommandResult<std::tuple<int64_t, std::optional<std::string>>> {
        auto id = TRY(args.integer(id_key));
        auto label = TRY(args.optional_text("label"));
        return std::tuple{id, std::move(label)};
      },
      [set_label](db::Connection& conn, int64_t id, const std::optional<std::string>& label) {
        std::optional<std::string_view> view;
        if (label) view = *label;
        return set_label(conn, id, view);
      },
      label_json);
}

}  // namespace

void start_set_benchmark(Call&& call, std::shared_ptr<CommandHost> host) {
  start_labelling(std::move(call), std::move(host), "id",
                  [](db::Connection& conn, int64_t id, std::optional<std::string_view> label) {
                    return store::set_turn_label(conn, id, label);
                  });
}

void start_set_task_benchmark(Call&& call, std::shared_ptr<CommandHost> host) {
  start_labelling(std::move(call), std::move(host), "sessionRowid",
                  [](db::Connection& conn, int64_t id, std::optional<std::string_view> label) {
                    return store::set_task_label(conn, id, label);
                  });
}

void start_benchmarks(Call&& call, std::shared_ptr<CommandHost> host) {
  start_cache_command(std::move(call), std::move(host), no_arguments, metrics::compute_benchmarks,
                      benchmarks_json);
}

void start_benchmark_labels(Call&& call, std::shared_ptr<CommandHost> host) {
  start_cache_command(std::move(call), std::move(host), no_arguments,
                      metrics::list_benchmark_labels, labels_json);
}

}  // namespace kestrune::commands

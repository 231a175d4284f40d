#include "commands/benchmark_commands.hpp"

#include "commands/json_forms.hpp"
#include "commands/task.hpp"
#include "metrics/benchmarks.hpp"
#include "store/benchmark_labels.hpp"

namespace kestrune::commands {
namespace {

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

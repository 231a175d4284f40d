/*
 * Answers the page's questions over turns and tasks by handing start_cache_command three steps:
 * read the arguments, query the cache connection, write the result as JSON. What the first step
 * returns is what the second takes after the connection, so their types must be changed together.
 * The functions here hold no state of their own.
 */
#include "commands/query_commands.hpp"

#include <tuple>
#include <utility>

#include "commands/json_forms.hpp"
#include "commands/task.hpp"
#include "json/fields.hpp"
#include "metrics/overview.hpp"
#include "metrics/tasks.hpp"
#include "store/turn_detail.hpp"

namespace kestrune::commands {
namespace {

using FilterAndLimit = std::tuple<store::TurnFilter, int64_t>;

// Shared by the two list commands. Both names are required before either value is read, and the
// filter is read before the limit, so a call with both values wrong reports the filter. The
// tuple's parts reach the query as two separate parameters, in this order.
CommandResult<FilterAndLimit> filter_and_limit(ArgumentReader& args) {
  TRY(args.require({"filter", "limit"}));
  auto filter = TRY(args.filter("filter"));
  auto limit = TRY(args.integer("limit"));
  return FilterAndLimit{std::move(filter), limit};
}

}  // namespace

void start_overview(Call&& call, std::shared_ptr<CommandHost> host) {
  start_cache_command(
      std::move(call), std::move(host), [](ArgumentReader& args) { return args.filter("filter"); },
      [](db::Connection& conn, const store::TurnFilter& f) {
        return metrics::compute_overview(conn, f);
      },
      [](const metrics::Overview& o) { return overview_json(o); });
}

void start_tasks(Call&& call, std::shared_ptr<CommandHost> host) {
  start_cache_command(
      std::move(call), std::move(host), filter_and_limit,
      [](db::Connection& conn, const store::TurnFilter& f, int64_t limit) {
        return metrics::list_tasks(conn, f, limit);
      },
      [](const std::vector<metrics::TaskSummary>& rows) {
        return json::array_of(rows, task_row_json);
      });
}

void start_task(Call&& call, std::shared_ptr<CommandHost> host) {
  start_cache_command(
      std::move(call), std::move(host),
      [](ArgumentReader& args) { return args.integer("sessionRowid"); },
      [](db::Connection& conn, int64_t session_rowid) {
        return metrics::load_task_detail(conn, session_rowid);
      },
      [](const std::optional<metrics::TaskDetail>& d) {
        // A session with no detail is answered with null, which is a success and not an error.
        return d ? task_detail_json(*d) : json::Json(nullptr);
      });
}

void start_turns(Call&& call, std::shared_ptr<CommandHost> host) {
  start_cache_command(
      std::move(call), std::move(host), filter_and_limit,
      [](db::Connection& conn, const store::TurnFilter& f, int64_t limit) {
        // Takes the same arguments as the task list, but the rows are single turns, each written
        // by turn_row_json.
        return metrics::list_turn_page(conn, f, limit);
      },
      [](const std::vector<store::TurnRow>& rows) { return json::array_of(rows, turn_row_json); });
}

void start_turn(Call&& call, std::shared_ptr<CommandHost> host) {
  start_cache_command(
      std::move(call), std::move(host), [](ArgumentReader& args) { return args.integer("id"); },
      [](db::Connection& conn, int64_t id) { return store::load_turn_detail(conn, id); },
      [](const std::optional<store::TurnDetail>& d) {
        // As for a task, an id that loads nothing gives null rather than a failure.
        return d ? turn_detail_json(*d) : json::Json(nullptr);
      });
}

}  // namespace kestrune::commands

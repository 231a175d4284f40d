/*
 * Answers a filter with a bare JSON number: the three callables read the filter, count on the
 * connection and write the int64_t, and start_cache_command takes them in that order.
 */
#include "commands/count_command.hpp"

#include "commands/task.hpp"
#include "store/turn_count.hpp"

namespace kestrune::commands {

void start_count(Call&& call, std::shared_ptr<CommandHost> host) {
  start_cache_command(
      std::move(call), std::move(host), [](ArgumentReader& args) { return args.filter("filter"); },
      [](db::Connection& conn, const store::TurnFilter& f) { return store::count_turns(conn, f); },
      [](int64_t n) { return json::Json(n); });
}

}  // namespace kestrune::commands

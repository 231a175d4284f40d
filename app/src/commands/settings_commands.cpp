/*
 * Reads and changes the stored title setting and clears the cached data, each as a command run on
 * the cache connection.
 */
#include "commands/settings_commands.hpp"

#include "commands/json_forms.hpp"
#include "commands/task.hpp"
#include "store/schema.hpp"

namespace kestrune::commands {
void start_settings(Call&& call, std::shared_ptr<CommandHost> host) {
  start_cache_command(
      std::move(call), std::move(host), no_arguments,
      [](db::Connection& conn) { return store::load_show_titles(conn); }, settings_json);
}

void start_set_show_titles(Call&& call, std::shared_ptr<CommandHost> host) {
  start_cache_command(
      std::move(call), std::move(host), [](ArgumentReader& args) { return args.boolean("show"); },
      [](db::Connection& conn, bool show) -> model::Result<bool> {
        // A failed store returns its error from here, so the new value is answered only after it
        // was stored.
        TRY(store::store_show_titles(conn, show));
        return show;  // what was stored, not read back
      },
      settings_json);
}

// Takes no arguments and, unlike the two above, passes no writer for its result.
void start_clear_store(Call&& call, std::shared_ptr<CommandHost> host) {
  start_cache_command(std::move(call), std::move(host), no_arguments,
                      [](db::Connection& conn) { return store::clear_cache_data(conn); });
}

}  // namespace kestrune::commands

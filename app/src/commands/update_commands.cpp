#include "commands/update_commands.hpp"

#include "commands/arguments.hpp"
#include "commands/task.hpp"
#include "commands/version.hpp"
#include "json/write.hpp"
#include "updater/check.hpp"
#include "updater/config.hpp"
#include "updater/install.hpp"

namespace kestrune::commands {
namespace {

// The updater's view of the front end: its events and its exit request.
class UpdateHostOf final : public updater::UpdateHost {
 public:
  explicit UpdateHostOf(CommandHost& host) : host_(host) {}
  void emit(std::string_view event, std::string json) override {
    host_.emit(event, std::move(json));
  }
  void request_exit(int code) override { host_.request_exit(code); }

 private:
  CommandHost& host_;
};

}  // namespace

void start_app_version(Call&& call, std::shared_ptr<CommandHost>) {
  call.reply.ok(json::dump(json::Json(std::string(kAppVersion))));
}

void start_check_update(Call&& call, std::shared_ptr<CommandHost> host) {
  // Takes nothing of the call but its reply, and neither the state nor the cache.
  call.arguments = {};
  start_task(std::move(call), std::move(host), [](Call&, CommandHost&) -> Answer {
    auto check = TRY(updater::check_update(updater::UpdaterConfig::built_in()));
    return updater::update_check_json(check);
  });
}

void start_install_update(Call&& call, std::shared_ptr<CommandHost> host) {
  start_task(std::move(call), std::move(host), [](Call& call, CommandHost& host) -> Answer {
    ArgumentReader args(call.name, call.arguments);
    auto url = TRY(args.text("downloadUrl"));
    auto sha256 = TRY(args.optional_text("sha256"));
    UpdateHostOf events(host);
    TRY(updater::run_install_update(
        events, updater::UpdaterConfig::built_in(), url,
        sha256 ? std::optional<std::string_view>(*sha256) : std::nullopt));
    return std::string("null");
  });
}

}  // namespace kestrune::commands

/*
 * Runs one command through the dispatcher and turns its answer into output and an exit status.
 * run_invoke settles the arguments first, so a usage error returns before any app state is opened.
 * It then gives dispatch a CliHost for events and exit requests, and a Reply that fills a promise,
 * and blocks until the answer is there.
 */
#include "invoke.hpp"

#include <fmt/format.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <future>
#include <mutex>
#include <optional>
#include <string>

#include "commands/app_state.hpp"
#include "commands/command_table.hpp"
#include "commands/dispatcher.hpp"
#include "json/read.hpp"
#include "platform/paths.hpp"

namespace kestrune::cli {
namespace {

using namespace kestrune::commands;

// The CLI's front end: events become lines on stderr, an exit request is
// kept until the answer has been printed.
class CliHost final : public CommandHost {
 public:
  explicit CliHost(std::shared_ptr<AppState> state) : state_(std::move(state)) {}
  std::shared_ptr<AppState> state() override { return state_; }
  void emit(std::string_view event, std::string json) override {
    std::lock_guard lock(out_);
    std::fprintf(stderr, "event %.*s %s\n", int(event.size()), event.data(), json.c_str());
    std::fflush(stderr);
  }
  void request_exit(int code) override { exit_code_.store(code); }
  // kNone lies outside 0 to 255, the range of a status that a parent process gets to see.
  std::optional<int> requested_exit() const {
    int code = exit_code_.load();
    return code == kNone ? std::nullopt : std::optional<int>(code);
  }

 private:
  static constexpr int kNone = -1;
  std::shared_ptr<AppState> state_;
  std::mutex out_;
  std::atomic<int> exit_code_{kNone};
};

}  // namespace

std::optional<std::string> check_cache_folder(const std::filesystem::path& cache) {
  std::filesystem::path folder = cache.parent_path();
  // A bare name such as cache.db has no parent path; it lies in the current folder, so there is
  // nothing to check.
  if (folder.empty()) return std::nullopt;
  std::error_code ec;
  if (std::filesystem::is_directory(folder, ec)) return std::nullopt;
  return fmt::format("--cache {}: no such folder {}", platform::path_text(cache),
                     platform::path_text(folder));
}

namespace {

// The commands, each with arguments that work, as a shell line.
void print_command_list() {
  std::printf("kestrune-cli invoke NAME ARGS-JSON, for example:\n");
  for (const Command& command : kCommands)
    std::printf("  %-19s '%s'\n", std::string(command.name).c_str(),
                std::string(command.example).c_str());
  std::printf("a filter may leave out any of its keys:\n  %s\n", std::string(kFilterShape).c_str());
}

}  // namespace

int run_invoke(const std::vector<std::string_view>& args,
               int (*usage_error)(std::string_view why)) {
  // Only on its own: with a word beside it, --list is taken for a command name.
  if (args.size() == 1 && args[0] == "--list") {
    print_command_list();
    return 0;
  }
  std::optional<std::filesystem::path> cache;
  std::vector<std::string_view> rest;
  for (size_t i = 0; i < args.size(); ++i) {
    // Counts only before the command name. `--cache a.db NAME {}` leaves two words in rest, while
    // `NAME --cache a.db` leaves three and is refused below.
    if (args[i] == "--cache" && rest.empty()) {
      if (i + 1 == args.size()) return usage_error("--cache needs a value");
      cache = std::filesystem::path(std::string(args[++i]));
      if (auto why = check_cache_folder(*cache)) return usage_error(*why);
      continue;
    }
    rest.push_back(args[i]);
  }
  if (rest.empty()) return usage_error("invoke needs a command name");
  if (rest.size() > 2) return usage_error("invoke takes one ARGS-JSON");
  std::string arguments = rest.size() == 2 ? std::string(rest[1]) : std::string("{}");
  {
    // Parsed only to refuse bad text early; the command gets the text itself, and the parser ends
    // with this block.
    simdjson::dom::parser parser;
    if (auto parsed = json::parse(parser, arguments); !parsed)
      return usage_error("ARGS-JSON is not JSON: " + parsed.error().display());
  }

  auto host = std::make_shared<CliHost>(open_app_state(cache));
  std::promise<Answer> answered;
  auto answer = answered.get_future();
  // The lambda refers to a local promise, so this function must not return before the reply;
  // answer.get() sees to that. A second reply would throw from set_value, and without any reply
  // get() would wait forever.
  Call call{std::string(rest[0]), Arguments::json(std::move(arguments)),
            Reply([&answered](Answer a) { answered.set_value(std::move(a)); })};
  dispatch(std::move(call), host);
  Answer result = answer.get();
  int status = 0;
  if (result) {
    std::printf("%s\n", result->c_str());
  } else {
    std::fprintf(stderr, "%s\n", result.error().c_str());
    status = 1;
  }
  std::fflush(stdout);
  std::fflush(stderr);
  // A requested code replaces the answer's status, even a 1, and is looked at only after the
  // output has been flushed.
  if (auto code = host->requested_exit()) return *code;
  return status;
}

}  // namespace kestrune::cli

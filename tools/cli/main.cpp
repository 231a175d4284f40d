// kestrune-cli: the core without a window, for development and scripting.

#include <charconv>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/json_forms.hpp"
#include "invoke.hpp"
#include "model/enums.hpp"
#include "store/schema.hpp"
#include "sync/sync.hpp"

namespace {

using kestrune::model::Agent;
namespace store = kestrune::store;
namespace sync = kestrune::sync;
namespace json = kestrune::json;

constexpr std::string_view kUsage =
    "usage: kestrune-cli <command> [options]\n"
    "\n"
    "commands:\n"
    "  sync [--cache FILE] [--agent NAME]... [--root NAME=DIR]... [--force]\n"
    "       [--workers N]\n"
    "      synchronise the cache from the agents' stores and print the reports as JSON\n";

// The whole usage text, with the commands of other files.
std::string usage_text() {
  return std::string(kUsage) + std::string(kestrune::cli::kInvokeUsage);
}

int usage_error(std::string_view why) {
  if (!why.empty()) std::fprintf(stderr, "kestrune-cli: %.*s\n\n", int(why.size()), why.data());
  std::fputs(usage_text().c_str(), stderr);
  return 2;
}

struct SyncArgs {
  std::optional<std::filesystem::path> cache;
  sync::SyncOptions options;
};

// Reads the options after "sync"; the error is the text to show.
std::optional<std::string> parse_sync_args(const std::vector<std::string_view>& args,
                                           SyncArgs& out) {
  for (size_t i = 0; i < args.size(); ++i) {
    std::string_view arg = args[i];
    if (arg == "--force") {
      out.options.force = true;
      continue;
    }
    if (arg != "--cache" && arg != "--agent" && arg != "--root" && arg != "--workers") {
      return "unknown option " + std::string(arg);
    }
    if (i + 1 == args.size()) return std::string(arg) + " needs a value";
    std::string_view value = args[++i];
    if (arg == "--cache") {
      out.cache = std::filesystem::path(std::string(value));
      continue;
    }
    if (arg == "--workers") {
      size_t n = 0;
      auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
      if (ec != std::errc() || end != value.data() + value.size())
        return "--workers takes a number, not " + std::string(value);
      out.options.parse_workers = n;
      continue;
    }
    std::string_view name = value;
    std::string_view dir;
    if (arg == "--root") {
      auto eq = value.find('=');
      if (eq == std::string_view::npos || eq + 1 == value.size())
        return "--root takes NAME=DIR, not " + std::string(value);
      name = value.substr(0, eq);
      dir = value.substr(eq + 1);
    }
    auto agent = kestrune::model::agent_from_text(name);
    if (!agent) return "unknown agent " + std::string(name);
    if (arg == "--agent") {
      out.options.agents.push_back(*agent);
    } else {
      out.options.roots[*agent] = std::filesystem::path(std::string(dir));
    }
  }
  return std::nullopt;
}

void show_progress(const sync::SyncProgress& p) {
  std::string_view agent = kestrune::model::to_text(p.agent);
  std::string_view phase = sync::to_text(p.phase);
  std::fprintf(stderr, "%.*s %.*s %llu/%llu\n", int(agent.size()), agent.data(), int(phase.size()),
               phase.data(), static_cast<unsigned long long>(p.done),
               static_cast<unsigned long long>(p.total));
}

int run_sync(const std::vector<std::string_view>& args) {
  SyncArgs parsed;
  if (auto why = parse_sync_args(args, parsed)) return usage_error(*why);

  std::filesystem::path path;
  if (parsed.cache) {
    path = *parsed.cache;
  } else {
    auto located = store::default_cache_path();
    if (!located) {
      std::fprintf(stderr, "%s\n", located.error().display().c_str());
      return 1;
    }
    path = *located;
  }
  auto conn = store::open_cache(path);
  if (!conn) {
    std::fprintf(stderr, "%s\n", conn.error().display().c_str());
    return 1;
  }
  auto reports = sync::sync_agent_sources(*conn, parsed.options, show_progress);
  if (!reports) {
    std::fprintf(stderr, "%s\n", reports.error().display().c_str());
    return 1;
  }
  auto text = kestrune::commands::serialize_scan_result(*reports);
  if (!text) {
    std::fprintf(stderr, "%s\n", text.error().c_str());
    return 1;
  }
  std::printf("%s\n", text->c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string_view> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  if (args.size() == 1 && (args[0] == "--help" || args[0] == "help")) {
    std::fputs(usage_text().c_str(), stdout);
    return 0;
  }
  if (args.empty()) return usage_error({});
  if (args[0] == "sync") return run_sync({args.begin() + 1, args.end()});
  if (args[0] == "invoke")
    return kestrune::cli::run_invoke({args.begin() + 1, args.end()}, usage_error);
  return usage_error("unknown command " + std::string(args[0]));
}

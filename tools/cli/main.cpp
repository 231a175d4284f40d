// kestrune-cli: the core without a window, for development and scripting.

#include <fmt/format.h>
#include <unistd.h>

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
#include "platform/paths.hpp"
#include "progress.hpp"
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
    "       [--workers N] [--every-file]\n"
    "      synchronise the cache from the agents' stores and print the reports as JSON;\n"
    "      NAME is workbuddy, qwenwork or doubaowork; the progress goes to stderr, into\n"
    "      a pipe or a file a line every few seconds, with --every-file one per file\n";

// The whole usage text, with the commands of other files.
std::string usage_text() {
  return std::string(kUsage) + std::string(kestrune::cli::kInvokeUsage);
}

// Gives 2 for every usage error, with or without a reason. run_invoke gets this function as a
// pointer, so both commands answer bad arguments alike.
int usage_error(std::string_view why) {
  if (!why.empty()) std::fprintf(stderr, "kestrune-cli: %.*s\n\n", int(why.size()), why.data());
  std::fputs(usage_text().c_str(), stderr);
  return 2;
}

// What parse_sync_args fills in. An empty cache means the default path, which run_sync looks up.
struct SyncArgs {
  std::optional<std::filesystem::path> cache;
  sync::SyncOptions options;
  bool every_file = false;
  bool help = false;
};

std::string agent_names() {
  std::string out;
  for (Agent a : kestrune::model::kAllAgents) {
    if (!out.empty()) out += ", ";
    out += kestrune::model::to_text(a);
  }
  return out;
}

// A folder the user named must be one: a typo is not an agent without data.
std::optional<std::string> check_root(Agent agent, const std::filesystem::path& dir) {
  std::error_code ec;
  auto status = std::filesystem::status(dir, ec);
  std::string shown = fmt::format("--root {}={}", kestrune::model::to_text(agent),
                                  kestrune::platform::path_text(dir));
  // Tested before ec, because a missing path may set ec as well and would then show the system's
  // message instead of this one.
  if (status.type() == std::filesystem::file_type::not_found) return shown + ": no such folder";
  if (ec) return shown + ": " + ec.message();
  if (!std::filesystem::is_directory(status)) return shown + ": not a folder";
  return std::nullopt;
}

// Reads the options after "sync"; the error is the text to show.
std::optional<std::string> parse_sync_args(const std::vector<std::string_view>& args,
                                           SyncArgs& out) {
  for (size_t i = 0; i < args.size(); ++i) {
    std::string_view arg = args[i];
    if (arg == "--force") {
      out.options.force = true;
      continue;
    }
    if (arg == "--every-file") {
      out.every_file = true;
      continue;
    }
    // Stops at once: options after it are not looked at, but a mistake before it has already been
    // reported.
    if (arg == "-h" || arg == "--help") {
      out.help = true;
      return std::nullopt;
    }
    // From here on each option takes a value. Unknown ones are refused first, so that one at the
    // end of the line is called unknown and not short of a value.
    if (arg != "--cache" && arg != "--agent" && arg != "--root" && arg != "--workers") {
      return "unknown option " + std::string(arg);
    }
    // The next word is the value whatever it looks like: `--cache --force` names a file called
    // --force.
    if (i + 1 == args.size()) return std::string(arg) + " needs a value";
    std::string_view value = args[++i];
    if (arg == "--cache") {
      // SQLite would open an empty name as a throw-away database.
      if (value.empty()) return "--cache needs a file name";
      out.cache = std::filesystem::path(std::string(value));
      continue;
    }
    if (arg == "--workers") {
      size_t n = 0;
      auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
      // from_chars stops at the first character it can't use, so the end must be checked too: 4x
      // gives 4 with end at the x. A minus sign, an empty value and a number too large for size_t
      // are reported through ec.
      if (ec != std::errc() || end != value.data() + value.size())
        return "--workers takes a number, not " + std::string(value);
      out.options.parse_workers = n;
      continue;
    }
    // For --agent the whole value is the name; --root cuts it below.
    std::string_view name = value;
    std::string_view dir;
    if (arg == "--root") {
      // Split at the first equals sign, so the folder may hold others: qwenwork=/a=b gives
      // qwenwork and /a=b. An empty folder is refused.
      auto eq = value.find('=');
      if (eq == std::string_view::npos || eq + 1 == value.size())
        return "--root takes NAME=DIR, not " + std::string(value);
      name = value.substr(0, eq);
      dir = value.substr(eq + 1);
    }
    auto agent = kestrune::model::agent_from_text(name);
    if (!agent) return fmt::format("unknown agent {}; the agents are {}", name, agent_names());
    if (arg == "--agent") {
      out.options.agents.push_back(*agent);
    } else {
      // Naming an agent twice keeps the last folder, whereas --agent above adds an entry each
      // time. Whether the folder exists is left to check_root, once all options are read.
      out.options.roots[*agent] = std::filesystem::path(std::string(dir));
    }
  }
  return std::nullopt;
}

// When no agent found a file: where each one looked, and where the cache is,
// so that an empty answer is not mistaken for an empty history.
void explain_no_data(const std::vector<sync::AgentScanReport>& reports,
                     const std::filesystem::path& cache) {
  // One agent with a file is enough to stay silent.
  for (const auto& r : reports)
    if (r.discovered != 0) return;
  std::string text = "kestrune-cli: no product data found\n";
  for (const auto& r : reports) {
    std::string_view agent = kestrune::model::to_text(r.agent);
    std::string where = r.root ? kestrune::platform::path_text(*r.root) : "no folder known";
    // The order matters: the first reason that holds is shown, so an agent that is not implemented
    // is called that even when its folder is unknown too.
    std::string_view why = !r.implemented  ? "not read by this version"
                           : !r.root       ? "no home folder to look in"
                           : !r.root_found ? "no such folder"
                                           : "no session files in it";
    // Eleven columns leave at least one space after a name of ten letters such as doubaowork.
    text += fmt::format("  {:<11}{} ({})\n", agent, where, why);
  }
  text += fmt::format("  {:<11}{}\n", "cache", kestrune::platform::path_text(cache));
  std::fputs(text.c_str(), stderr);
}

// A run that a store failure ended did not do its work: it is named, and the
// status says so. A cache folder that cannot be written is the usual cause.
void explain_read_only(const std::filesystem::path& cache) {
  std::filesystem::path folder = cache.parent_path();
  // A bare cache file name has no parent path, and access() fails on an empty string, so the
  // current folder is named instead.
  if (folder.empty()) folder = ".";
  if (::access(folder.c_str(), W_OK) != 0)
    std::fprintf(stderr, "kestrune-cli: the cache folder %s is read-only\n",
                 kestrune::platform::path_text(folder).c_str());
}

int report_store_failures(const std::vector<sync::AgentScanReport>& reports,
                          const std::filesystem::path& cache) {
  int status = 0;
  for (const auto& r : reports) {
    for (const auto& f : r.failures) {
      // Only failures labelled kScanLabel are printed and make the status 1; any other label
      // leaves both alone.
      if (f.label != sync::kScanLabel) continue;
      std::fprintf(stderr, "kestrune-cli: %s: %s\n",
                   std::string(kestrune::model::to_text(r.agent)).c_str(), f.error.c_str());
      status = 1;
    }
  }
  // Once after the loop, however many agents failed, since they share one cache folder.
  if (status != 0) explain_read_only(cache);
  return status;
}

// Statuses: 2 for bad arguments or a bad --root folder, 1 when the cache, the sync or the report
// fails, else what report_store_failures gives. The JSON report is the only thing a sync writes to
// stdout, so a script can read it while progress and messages go to stderr.
int run_sync(const std::vector<std::string_view>& args) {
  SyncArgs parsed;
  if (auto why = parse_sync_args(args, parsed)) return usage_error(*why);
  if (parsed.help) {
    std::fputs(usage_text().c_str(), stdout);
    return 0;
  }
  // Before the cache is opened, so that a mistyped folder ends the run without touching it. The
  // message comes without the usage text, as the options themselves were well formed.
  for (const auto& [agent, dir] : parsed.options.roots) {
    if (auto why = check_root(agent, dir)) {
      std::fprintf(stderr, "kestrune-cli: %s\n", why->c_str());
      return 2;
    }
  }

  std::filesystem::path path;
  if (parsed.cache) {
    if (auto why = kestrune::cli::check_cache_folder(*parsed.cache)) return usage_error(*why);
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
    explain_read_only(path);
    return 1;
  }
  using Form = kestrune::cli::SyncProgressView::Form;
  // A terminal gets the line rewritten in place even with --every-file; the option matters only
  // when stderr goes elsewhere.
  kestrune::cli::SyncProgressView view(stderr, ::isatty(STDERR_FILENO) == 1 ? Form::InPlace
                                               : parsed.every_file          ? Form::EveryFile
                                                                            : Form::Log);
  // The view must outlive this call: its adapters add to a byte counter inside it, and the
  // callback refers to it.
  auto reports = sync::sync_agent_sources(*conn, view.adapters(), parsed.options,
                                          [&view](const sync::SyncProgress& p) { view.show(p); });
  // The line forms hold back text for up to a tenth of a second or more. The destructor would
  // write it too, but only after the messages below, which would then come out of order.
  view.flush();
  if (!reports) {
    std::fprintf(stderr, "%s\n", reports.error().display().c_str());
    return 1;
  }
  explain_no_data(*reports, path);
  auto text = kestrune::commands::serialize_scan_result(*reports);
  if (!text) {
    std::fprintf(stderr, "%s\n", text.error().c_str());
    return 1;
  }
  std::printf("%s\n", text->c_str());
  // Comes after the report, so stdout has the full JSON even when a store failure makes the status
  // 1.
  return report_store_failures(*reports, path);
}

}  // namespace

int main(int argc, char** argv) {
  // With argc 0 there is no program name to skip, and starting at argv + 1 would put the start
  // past the end.
  std::vector<std::string_view> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  // Help that was asked for goes to stdout with status 0; the same text after a mistake goes to
  // stderr with 2.
  if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h" || args[0] == "help")) {
    std::fputs(usage_text().c_str(), stdout);
    return 0;
  }
  if (args.empty()) return usage_error({});
  // The braces build a new vector without the command's name. Its views point into argv, which
  // lasts as long as the process.
  if (args[0] == "sync") return run_sync({args.begin() + 1, args.end()});
  if (args[0] == "invoke")
    return kestrune::cli::run_invoke({args.begin() + 1, args.end()}, usage_error);
  return usage_error("unknown command " + std::string(args[0]));
}

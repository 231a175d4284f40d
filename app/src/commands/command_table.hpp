#pragma once
// The 24 commands, fixed at build time: each one's name, how its call starts,
// and the arguments of one call that works; and the exact lookup of a name.
//
// Adding a command: its row goes into kCommands, its start_<command> function
// into a header of its family (included here) and a file of the family.

#include <algorithm>
#include <array>
#include <cstddef>
#include <memory>
#include <optional>
#include <string_view>

#include "commands/benchmark_commands.hpp"
#include "commands/call.hpp"
#include "commands/count_command.hpp"
#include "commands/coverage_command.hpp"
#include "commands/export_commands.hpp"
#include "commands/host.hpp"
#include "commands/query_commands.hpp"
#include "commands/scan_command.hpp"
#include "commands/settings_commands.hpp"
#include "commands/status_commands.hpp"
#include "commands/update_commands.hpp"

namespace kestrune::commands {

// Owns the call: answers it exactly once, at once or from the task it starts.
using StartFn = void (*)(Call&&, std::shared_ptr<CommandHost>);

struct Command {
  std::string_view name;
  StartFn start;
  // A filter in it may leave out any of its keys (kFilterShape).
  std::string_view example;
};

// In the order the commands are registered.
inline constexpr std::array<Command, 24> kCommands{{
    {"scan", start_scan, R"({"force":false})"},
    {"overview", start_overview, R"({"filter":{}})"},
    {"tasks", start_tasks, R"({"filter":{},"limit":200})"},
    {"task", start_task, R"({"sessionRowid":1})"},
    {"turns", start_turns, R"({"filter":{},"limit":200})"},
    {"count", start_count, R"({"filter":{}})"},
    {"turn", start_turn, R"({"id":1})"},
    {"status", start_status, "{}"},
    {"coverage", start_coverage, "{}"},
    {"review", start_review, R"({"agent":"workbuddy"})"},
    {"settings", start_settings, "{}"},
    {"set_show_titles", start_set_show_titles, R"({"show":true})"},
    {"clear_store", start_clear_store, "{}"},
    {"export_overview", start_export_overview, R"({"filter":{},"format":"markdown"})"},
    {"export_turn", start_export_turn, R"({"id":1,"format":"csv"})"},
    {"save_export", start_save_export, R"({"filename":"report.md","content":"text"})"},
    {"reveal_in_finder", start_reveal_in_finder, R"({"path":"/home/me/Downloads/report.md"})"},
    {"set_benchmark", start_set_benchmark, R"({"id":1,"label":"a label"})"},
    {"set_task_benchmark", start_set_task_benchmark, R"({"sessionRowid":1,"label":null})"},
    {"benchmarks", start_benchmarks, "{}"},
    {"benchmark_labels", start_benchmark_labels, "{}"},
    {"app_version", start_app_version, "{}"},
    {"check_update", start_check_update, "{}"},
    {"install_update", start_install_update,
     R"({"downloadUrl":"https://example.invalid/setup.msi","sha256":null})"},
}};

// The names alone, in the same order.
inline constexpr std::array<std::string_view, kCommands.size()> kCommandNames = [] {
  std::array<std::string_view, kCommands.size()> names{};
  for (size_t i = 0; i < kCommands.size(); ++i) names[i] = kCommands[i].name;
  return names;
}();

inline constexpr std::string_view kFilterShape =
    R"({"agents":["workbuddy","qwenwork","doubaowork"],"recent":N,"kinds":["main","subagent"],)"
    R"("since_ms":MS,"until_ms":MS})";

// The row of the name in kCommands. Byte-exact: no case folding, trimming,
// prefixes or aliases; a binary search of the names in byte order.
std::optional<size_t> find_command(std::string_view name);

}  // namespace kestrune::commands

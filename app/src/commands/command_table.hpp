#pragma once
// The 24 command names, fixed at build time, and their exact lookup.

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace kestrune::commands {

// In the order the commands are registered.
enum class CommandId : uint8_t {
  Scan,
  Overview,
  Tasks,
  Task,
  Turns,
  Count,
  Turn,
  Status,
  Coverage,
  Review,
  Settings,
  SetShowTitles,
  ClearStore,
  ExportOverview,
  ExportTurn,
  SaveExport,
  RevealInFinder,
  SetBenchmark,
  SetTaskBenchmark,
  Benchmarks,
  BenchmarkLabels,
  AppVersion,
  CheckUpdate,
  InstallUpdate,
};

inline constexpr std::array<std::string_view, 24> kCommandNames{"scan",
                                                                "overview",
                                                                "tasks",
                                                                "task",
                                                                "turns",
                                                                "count",
                                                                "turn",
                                                                "status",
                                                                "coverage",
                                                                "review",
                                                                "settings",
                                                                "set_show_titles",
                                                                "clear_store",
                                                                "export_overview",
                                                                "export_turn",
                                                                "save_export",
                                                                "reveal_in_finder",
                                                                "set_benchmark",
                                                                "set_task_benchmark",
                                                                "benchmarks",
                                                                "benchmark_labels",
                                                                "app_version",
                                                                "check_update",
                                                                "install_update"};

constexpr std::string_view command_name(CommandId id) {
  return kCommandNames[static_cast<size_t>(id)];
}

// Each command's arguments as one call that works, in the order of the
// names; a filter may leave out any of its keys (kFilterShape).
inline constexpr std::array<std::string_view, 24> kCommandExamples{
    R"({"force":false})",
    R"({"filter":{}})",
    R"({"filter":{},"limit":200})",
    R"({"sessionRowid":1})",
    R"({"filter":{},"limit":200})",
    R"({"filter":{}})",
    R"({"id":1})",
    "{}",
    "{}",
    R"({"agent":"workbuddy"})",
    "{}",
    R"({"show":true})",
    "{}",
    R"({"filter":{},"format":"markdown"})",
    R"({"id":1,"format":"csv"})",
    R"({"filename":"report.md","content":"text"})",
    R"({"path":"/home/me/Downloads/report.md"})",
    R"({"id":1,"label":"a label"})",
    R"({"sessionRowid":1,"label":null})",
    "{}",
    "{}",
    "{}",
    "{}",
    R"({"downloadUrl":"https://example.invalid/setup.msi","sha256":null})",
};

inline constexpr std::string_view kFilterShape =
    R"({"agents":["workbuddy","qwenwork","doubaowork"],"recent":N,"kinds":["main","subagent"],)"
    R"("since_ms":MS,"until_ms":MS})";

// Byte-exact: no case folding, trimming, prefixes or aliases. A switch on
// the length, then whole-word compares against integer constants.
std::optional<CommandId> find_command(std::string_view name);

}  // namespace kestrune::commands

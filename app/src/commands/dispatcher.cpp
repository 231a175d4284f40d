#include "commands/dispatcher.hpp"

#include <fmt/format.h>

#include "commands/benchmark_commands.hpp"
#include "commands/command_table.hpp"
#include "commands/count_command.hpp"
#include "commands/coverage_command.hpp"
#include "commands/export_commands.hpp"
#include "commands/query_commands.hpp"
#include "commands/scan_command.hpp"
#include "commands/settings_commands.hpp"
#include "commands/status_commands.hpp"
#include "commands/update_commands.hpp"
#include "commands/version.hpp"
#include "json/write.hpp"

namespace kestrune::commands {
namespace {

using StartFn = void (*)(Call&&, std::shared_ptr<CommandHost>);

bool started(StartFn start, Call& call, std::shared_ptr<CommandHost>& host) {
  start(std::move(call), std::move(host));
  return true;
}

bool answer_app_version(Call& call) {
  call.reply.ok(json::dump(json::Json(std::string(kAppVersion))));
  return true;
}

}  // namespace

bool invoke_handler(Call&& call, std::shared_ptr<CommandHost> host) {
  auto id = find_command(call.name);
  if (!id) return false;
  switch (*id) {
      // clang-format off
    case CommandId::Scan:             return started(start_scan, call, host);
    case CommandId::Overview:         return started(start_overview, call, host);
    case CommandId::Tasks:            return started(start_tasks, call, host);
    case CommandId::Task:             return started(start_task, call, host);
    case CommandId::Turns:            return started(start_turns, call, host);
    case CommandId::Count:            return started(start_count, call, host);
    case CommandId::Turn:             return started(start_turn, call, host);
    case CommandId::Status:           return started(start_status, call, host);
    case CommandId::Coverage:         return started(start_coverage, call, host);
    case CommandId::Review:           return started(start_review, call, host);
    case CommandId::Settings:         return started(start_settings, call, host);
    case CommandId::SetShowTitles:    return started(start_set_show_titles, call, host);
    case CommandId::ClearStore:       return started(start_clear_store, call, host);
    case CommandId::ExportOverview:   return started(start_export_overview, call, host);
    case CommandId::ExportTurn:       return started(start_export_turn, call, host);
    case CommandId::SaveExport:       return started(start_save_export, call, host);
    case CommandId::RevealInFinder:   return started(start_reveal_in_finder, call, host);
    case CommandId::SetBenchmark:     return started(start_set_benchmark, call, host);
    case CommandId::SetTaskBenchmark: return started(start_set_task_benchmark, call, host);
    case CommandId::Benchmarks:       return started(start_benchmarks, call, host);
    case CommandId::BenchmarkLabels:  return started(start_benchmark_labels, call, host);
    case CommandId::AppVersion:       return answer_app_version(call);
    case CommandId::CheckUpdate:      return started(start_check_update, call, host);
    case CommandId::InstallUpdate:    return started(start_install_update, call, host);
      // clang-format on
  }
  return false;
}

std::string not_found_text(std::string_view name) {
  return fmt::format("Command {} not found", name);
}

void answer_not_found(Call&& call) {
  call.reply.fail(not_found_text(call.name));
}

void dispatch(Call&& call, std::shared_ptr<CommandHost> host) {
  if (!invoke_handler(std::move(call), std::move(host))) answer_not_found(std::move(call));
}

}  // namespace kestrune::commands

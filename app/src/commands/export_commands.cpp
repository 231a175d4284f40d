#include "commands/export_commands.hpp"

#include <fmt/format.h>

#include "commands/reveal_file.hpp"
#include "commands/save_export.hpp"
#include "commands/task.hpp"
#include "metrics/overview_report.hpp"
#include "metrics/turn_report.hpp"
#include "store/turn_detail.hpp"

namespace kestrune::commands {
namespace {

json::Json text_json(const std::string& text) {
  return json::Json(text);
}

}  // namespace

void start_export_overview(Call&& call, std::shared_ptr<CommandHost> host) {
  start_cache_command(
      std::move(call), std::move(host),
      [](ArgumentReader& args) -> CommandResult<std::tuple<store::TurnFilter, ExportFormat>> {
        if (auto all = args.require({"filter", "format"}); !all)
          return std::unexpected(all.error());
        auto filter = args.filter("filter");
        if (!filter) return std::unexpected(std::move(filter.error()));
        auto format = args.export_format("format");
        if (!format) return std::unexpected(std::move(format.error()));
        return std::tuple{std::move(*filter), *format};
      },
      [](db::Connection& conn, const store::TurnFilter& filter,
         ExportFormat format) -> model::Result<std::string> {
        auto overview = metrics::compute_overview(conn, filter);
        if (!overview) return std::unexpected(overview.error());
        return format == ExportFormat::Csv ? metrics::render_overview_csv(*overview)
                                           : metrics::render_overview_markdown(*overview);
      },
      text_json);
}

void start_export_turn(Call&& call, std::shared_ptr<CommandHost> host) {
  start_cache_command(
      std::move(call), std::move(host),
      [](ArgumentReader& args) -> CommandResult<std::tuple<int64_t, ExportFormat>> {
        if (auto all = args.require({"id", "format"}); !all) return std::unexpected(all.error());
        auto id = args.integer("id");
        if (!id) return std::unexpected(std::move(id.error()));
        auto format = args.export_format("format");
        if (!format) return std::unexpected(std::move(format.error()));
        return std::tuple{*id, *format};
      },
      [](db::Connection& conn, int64_t id, ExportFormat format) -> CommandResult<std::string> {
        auto detail = store::load_turn_detail(conn, id);
        if (!detail) return std::unexpected(detail.error().display());
        if (!*detail) return std::unexpected(fmt::format("没有编号为 {} 的轮次", id));
        return format == ExportFormat::Csv ? metrics::render_turn_csv(**detail)
                                           : metrics::render_turn_markdown(**detail);
      },
      text_json);
}

void start_save_export(Call&& call, std::shared_ptr<CommandHost> host) {
  // Neither the state nor the cache lock: only the Downloads folder.
  start_task(std::move(call), std::move(host), [](Call& call, CommandHost&) -> Answer {
    ArgumentReader args(call.name, call.arguments);
    if (auto all = args.require({"filename", "content"}); !all) return std::unexpected(all.error());
    auto filename = args.text("filename");
    if (!filename) return std::unexpected(std::move(filename.error()));
    auto content = args.text("content");
    if (!content) return std::unexpected(std::move(content.error()));
    auto path = save_export_file(*filename, *content);
    if (!path) return std::unexpected(std::move(path.error()));
    return json::dump(json::Json(*path));
  });
}

void start_reveal_in_finder(Call&& call, std::shared_ptr<CommandHost> host) {
  start_task(std::move(call), std::move(host), [](Call& call, CommandHost&) -> Answer {
    ArgumentReader args(call.name, call.arguments);
    auto path = args.text("path");
    if (!path) return std::unexpected(std::move(path.error()));
    reveal_file(*path);
    return std::string("null");
  });
}

}  // namespace kestrune::commands

/*
 * Renders overviews and turns as report text, saves a given text to a file and shows a file. The
 * two report commands give start_cache_command a parser whose tuple arrives as separate arguments
 * of the work on the connection; the other two read their arguments inside a start_task body.
 * Rendering and saving are separate calls: a report comes back as a JSON string, and
 * start_save_export writes whatever content its own call carries.
 */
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
        // Comes before either value is read, so a failure here ends the parse ahead of errors in
        // the values.
        TRY(args.require({"filter", "format"}));
        auto filter = TRY(args.filter("filter"));
        auto format = TRY(args.export_format("format"));
        return std::tuple{std::move(filter), format};
      },
      [](db::Connection& conn, const store::TurnFilter& filter,
         ExportFormat format) -> model::Result<std::string> {
        auto overview = TRY(metrics::compute_overview(conn, filter));
        // A format other than Csv is rendered as Markdown.
        return format == ExportFormat::Csv ? metrics::render_overview_csv(overview)
                                           : metrics::render_overview_markdown(overview);
      },
      text_json);
}

void start_export_turn(Call&& call, std::shared_ptr<CommandHost> host) {
  start_cache_command(
      std::move(call), std::move(host),
      [](ArgumentReader& args) -> CommandResult<std::tuple<int64_t, ExportFormat>> {
        TRY(args.require({"id", "format"}));
        auto id = TRY(args.integer("id"));
        auto format = TRY(args.export_format("format"));
        return std::tuple{id, format};
      },
      [](db::Connection& conn, int64_t id, ExportFormat format) -> CommandResult<std::string> {
        auto detail = store::load_turn_detail(conn, id);
        // Two failures are kept apart: a store error is passed on as its display text, while a
        // load that succeeds with an empty optional means that no turn has this id. Only after
        // both checks may **detail be read, the first star opening the result and the second the
        // optional.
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
    TRY(args.require({"filename", "content"}));
    auto filename = TRY(args.text("filename"));
    auto content = TRY(args.text("content"));
    auto path = TRY(save_export_file(filename, content));
    // The answer is the path that save_export_file returned, not the filename in the call.
    return json::dump(json::Json(path));
  });
}

void start_reveal_in_finder(Call&& call, std::shared_ptr<CommandHost> host) {
  start_task(std::move(call), std::move(host), [](Call& call, CommandHost&) -> Answer {
    ArgumentReader args(call.name, call.arguments);
    auto path = TRY(args.text("path"));
    reveal_file(path);
    // An Answer holds finished JSON text, hence the literal null.
    return std::string("null");
  });
}

}  // namespace kestrune::commands

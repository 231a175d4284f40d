/*
 * Renders one turn as a Markdown page: a heading, a bullet list of key figures, then the tool
 * table and the step timeline. The append helpers write to one string in page order, and each
 * leaves its part out, or writes a short note, when the turn has no data for it. Absent token
 * counts show as a dash, so they are not mistaken for zero.
 */
#include <fmt/format.h>

#include "metrics/report_text.hpp"
#include "metrics/turn_report.hpp"
#include "model/time_math.hpp"

namespace kestrune::metrics {
namespace {

using model::DurationSource;

std::string count_or_dash(const std::optional<double>& v) {
  return v ? fixed_decimals(*v, 0) : std::string(kDash);
}

// The span must not be zero, since it divides; append_split checks that first. 500 of 3000 ms
// gives 16.7%.
std::string share_text(int64_t part, int64_t span) {
  return fixed_decimals(static_cast<double>(part) * 100.0 / static_cast<double>(span), 1) + "%";
}

void append_split(std::string& out, const model::Turn& t, int64_t span) {
  if (t.split == DurationSource::Missing) {
    out += "- 时间去向：缺失（该应用或版本不记录事件级时间）\n";
    return;
  }
  // The dashes stay when the span is zero or negative, where a share has no meaning; the durations
  // are still printed.
  std::string pm(kDash);
  std::string pt(kDash);
  if (span > 0) {
    pm = share_text(t.measures.model_ms, span);
    pt = share_text(t.measures.tool_ms, span);
  }
  // Only model and tool get a share, each rounded alone, so the two need not add up to 100%.
  out += fmt::format(
      "- 时间去向：模型 {}（{}） / 工具 {}（{}，等待用户 {}） / 收尾 {}（来源：{}）\n",
      format_duration_text(static_cast<double>(t.measures.model_ms)), pm,
      format_duration_text(static_cast<double>(t.measures.tool_ms)), pt,
      format_duration_text(static_cast<double>(t.measures.interaction_ms)),
      format_duration_text(static_cast<double>(t.measures.other_ms)), source_text(t.split));
}

void append_cost(std::string& out, const store::TurnDetail& d) {
  const model::Usage& u = d.row.turn.usage;
  // The turn's own cost wins. The session's total is a fallback, and its line says that it is not
  // split by turn; with neither, no cost line is written.
  if (u.cost) {
    out += fmt::format("- 费用：{} {}\n", fixed_decimals(*u.cost, 2), u.cost_unit.value_or(""));
  } else if (d.session_cost) {
    out += fmt::format("- 所属会话累计费用：{} {}（不按轮次分）\n",
                       fixed_decimals(d.session_cost->amount, 2), d.session_cost->unit);
  }
}

void append_tools(std::string& out, const model::Turn& t) {
  if (t.tool_stats.empty()) return;
  out += "\n## 工具\n\n| 工具 | 调用 | 失败 | 耗时 |\n| --- | ---: | ---: | ---: |\n";
  for (const auto& [name, stat] : t.tool_stats) {
    // Calls and failures are shown even when the split is missing; only the time becomes a dash.
    std::string time =
        t.split == DurationSource::Missing ? std::string(kDash) : format_duration_text(stat.ms);
    out += fmt::format("| {} | {} | {} | {} |\n", escape_table_cell(name), stat.calls,
                       stat.failures, time);
  }
}

void append_timeline(std::string& out, const model::Turn& t) {
  if (t.steps.empty()) return;
  out +=
      "\n## 时间线\n\n| # | +时间 | 事件 | 归属 | 间隔 | 工具 / 模型 | 步骤 |\n"
      "| ---: | ---: | --- | --- | ---: | --- | ---: |\n";
  for (const model::Step& s : t.steps) {
    // One column serves both names: the tool if the step has one, else the model, else a blank.
    const std::optional<std::string>& name = s.tool ? s.tool : s.model;
    // Times are offsets from the turn's start: a step at 5200 in a turn started at 5000 shows 200
    // ms. A step_index of zero or less gives a blank cell.
    out += fmt::format(
        "| {} | +{} | {} | {} | {} | {} | {} |\n", s.seq,
        format_duration_text(static_cast<double>(model::sat_sub(s.at_ms, t.started_ms))),
        model::to_text(s.kind), model::to_text(s.bucket),
        format_duration_text(static_cast<double>(s.duration_ms)),
        name ? escape_table_cell(*name) : std::string(),
        s.step_index > 0 ? std::to_string(s.step_index) : std::string());
  }
}

}  // namespace

std::string render_turn_markdown(const store::TurnDetail& d) {
  const store::TurnRow& row = d.row;
  const model::Turn& t = row.turn;
  int64_t span = model::sat_sub(t.ended_ms, t.started_ms);
  std::string out;
  // Ordinal 0 reads as turn 1, as in the CSV summary row.
  out += fmt::format("# {} · 第 {} 轮{}\n\n", agent_display_name(row.agent),
                     model::sat_add(t.ordinal, 1),
                     row.session_kind == model::SessionKind::Subagent ? "（子代理）" : "");
  if (row.session_title) out += fmt::format("- 标题：{}\n", escape_table_cell(*row.session_title));
  out += fmt::format("- 会话：`{}`\n", row.session_id);
  out += fmt::format("- 开始：{}\n", format_local_time(t.started_ms));
  out += fmt::format("- 时长：{}（来源：{}）\n", format_duration_text(static_cast<double>(span)),
                     source_text(t.duration_source));
  out += fmt::format("- 结束原因：{}\n", t.end_reason.value_or("没有结束标记"));
  append_split(out, t, span);
  out += fmt::format("- 步骤 / 工具调用（失败） / 模型报错：{} / {}（{}） / {}\n",
                     t.measures.step_count, t.measures.tool_call_count, t.measures.tool_fail_count,
                     t.measures.model_error_count);
  out += fmt::format("- Token：输入 {}（缓存 {}） / 输出 {}（推理 {}）\n",
                     count_or_dash(t.usage.input_tokens), count_or_dash(t.usage.cached_tokens),
                     count_or_dash(t.usage.output_tokens), count_or_dash(t.usage.reasoning_tokens));
  append_cost(out, d);
  if (d.session_context_tokens) {
    out += fmt::format("- 所属会话上下文快照：{} Token\n",
                       fixed_decimals(*d.session_context_tokens, 0));
  }
  append_tools(out, t);
  append_timeline(out, t);
  return out;
}

}  // namespace kestrune::metrics

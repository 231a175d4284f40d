/*
 * Builds the Markdown report by appending to one string: a title, the metric table, then a table
 * of tools and one of models. Each append function reads the finished Overview and changes only
 * the text. A dash stands where a number would be undefined or would pass an unmeasured time off
 * as zero.
 */
#include <fmt/format.h>

#include <string>

#include "metrics/overview_report.hpp"
#include "metrics/report_text.hpp"

namespace kestrune::metrics {
namespace {

std::string duration(int64_t ms) {
  return format_duration_text(static_cast<double>(ms));
}

// whole must not be 0; both callers' branches test for that first. A part of 1 in a whole of 3
// gives "33.3%".
std::string share(double part, double whole) {
  return fixed_decimals(part * 100.0 / whole, 1) + "%";
}

std::string count_or_dash(const std::optional<double>& v) {
  return v ? fixed_decimals(*v, 0) : std::string(kDash);
}

void append_metrics(std::string& out, const Overview& o) {
  out += "| 指标 | 数值 | 来源 |\n| --- | --- | --- |\n";
  out += fmt::format("| 会话 / 轮次 | {} 会话 / {} 轮 | — |\n", o.sessions, o.turns);
  out +=
      fmt::format("| 活跃时间 | {} | {} |\n", duration(o.active_ms), source_of(o, "active_time"));
  // Without any calendar time the idle share would divide by zero, so a dash is shown.
  std::string idle = o.calendar_ms > 0
                         ? share(static_cast<double>(o.idle_ms), static_cast<double>(o.calendar_ms))
                         : std::string(kDash);
  out += fmt::format("| 会话跨度 / 空闲占比 | {} / {} | {} |\n", duration(o.calendar_ms), idle,
                     source_of(o, "calendar_span"));
  // Shares are taken of split_ms, not active_ms: turns without a split would otherwise make every
  // share too small.
  if (o.split_ms > 0) {
    auto split = static_cast<double>(o.split_ms);
    out += fmt::format("| 时间去向 | 模型 {} / 工具 {}（等待用户 {}） | {} |\n",
                       share(static_cast<double>(o.measures.model_ms), split),
                       share(static_cast<double>(o.measures.tool_ms), split),
                       share(static_cast<double>(o.measures.interaction_ms), split),
                       source_of(o, "model_time"));
  } else {
    out += "| 时间去向 | 不可切分 | 缺失 |\n";
  }
  const DurationStats& t = o.turn_duration_ms;
  out += fmt::format("| 轮次时长（中位 / p90 / 最长） | {} / {} / {} | {} |\n", duration(t.p50),
                     duration(t.p90), duration(t.max), source_of(o, "turn_duration"));
  const DurationStats& s = o.step_latency_ms;
  std::string p50(kDash);
  std::string p90(kDash);
  // An empty set of latencies has percentiles of 0, which would read as instant steps, so the
  // dashes stay.
  if (s.count > 0) {
    p50 = duration(s.p50);
    p90 = duration(s.p90);
  }
  out += fmt::format("| 模型步延迟（中位 / p90） | {} / {}（{} 步） | {} |\n", p50, p90,
                     o.measures.step_count, source_of(o, "step_latency"));
  out += fmt::format("| 工具调用 / 失败 / 模型报错 | {} / {} / {} | 推定 |\n",
                     o.measures.tool_call_count, o.measures.tool_fail_count,
                     o.measures.model_error_count);
  out +=
      fmt::format("| Token（输入 / 输出） | {} / {} | {} |\n", count_or_dash(o.tokens.input_tokens),
                  count_or_dash(o.tokens.output_tokens), source_of(o, "tokens"));
  // An empty text means no costs were recorded, and the row is left out altogether.
  if (std::string cost = cost_by_unit_text(o.cost_by_unit); !cost.empty()) {
    out += fmt::format("| 费用 | {} | {} |\n", cost, source_of(o, "cost"));
  }
  if (std::string cost = cost_by_unit_text(o.session_cost_by_unit); !cost.empty()) {
    out += fmt::format("| 会话级累计费用（{} 个会话） | {} | {} |\n", o.sessions_with_cost, cost,
                       source_of(o, "session_cost"));
  }
}

// Appends nothing for an empty list, so the report has no heading above a table without rows.
void append_tools(std::string& out, const Overview& o) {
  if (o.by_tool.empty()) return;
  out +=
      "\n## 按工具\n\n| 工具 | 调用 | 失败 | 耗时 | 平均 |\n| --- | ---: | ---: | ---: | ---: |\n";
  for (const model::ToolStat& t : o.by_tool) {
    std::string total(kDash);
    std::string average(kDash);
    // A tool without time while some turns have no split is not known to be instant.
    if (t.ms > 0 || o.turns_without_split == 0) {
      total = format_duration_text(t.ms);
      // A tool with no calls keeps the dash, which also avoids dividing by zero.
      if (t.calls > 0) average = format_duration_text(t.ms / static_cast<double>(t.calls));
    }
    out += fmt::format("| {} | {} | {} | {} | {} |\n", escape_table_cell(t.tool), t.calls,
                       t.failures, total, average);
  }
}

void append_models(std::string& out, const Overview& o) {
  if (o.by_model.empty()) return;
  out +=
      "\n## 按模型\n\n| 模型 | 步数 | 每步耗时 | 每步输出 Token | 输出速度 | 费用 |\n"
      "| --- | ---: | ---: | ---: | ---: | ---: |\n";
  for (const model::ModelStat& m : o.by_model) {
    // Never below 1, so the divisions below are defined even for a model with 0 steps; its
    // per-step figures then equal its totals.
    double n = m.steps >= 2 ? static_cast<double>(m.steps) : 1.0;
    std::string per_step = m.ms > 0 ? format_duration_text(m.ms / n) : std::string(kDash);
    std::string output =
        m.output_tokens > 0 ? fixed_decimals(m.output_tokens / n, 0) : std::string(kDash);
    // Output tokens over the model's whole step time, in seconds: 500 tokens in 20000 ms give
    // "25.0 tok/s". Without time there is no rate.
    std::string speed = m.ms > 0 ? fixed_decimals(m.output_tokens / (m.ms / 1000.0), 1) + " tok/s"
                                 : std::string(kDash);
    std::string cost = m.cost > 0 ? fixed_decimals(m.cost, 2) : std::string(kDash);
    out += fmt::format("| {} | {} | {} | {} | {} | {} |\n", escape_table_cell(m.model), m.steps,
                       per_step, output, speed, cost);
  }
}

}  // namespace

std::string render_overview_markdown(const Overview& o) {
  std::string out = "# kestrune 概览报告\n\n";
  append_metrics(out, o);
  append_tools(out, o);
  append_models(out, o);
  return out;
}

}  // namespace kestrune::metrics

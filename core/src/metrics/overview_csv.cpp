/*
 * Writes an Overview as CSV with seven columns: section, name, four values and source. Summary
 * rows come first, then tools and models in the order the overview ranked them. Values the
 * overview lacks a source for are labelled as missing by source_of, which the Markdown report
 * shares.
 */
#include <string>

#include "metrics/overview_report.hpp"
#include "metrics/report_text.hpp"

namespace kestrune::metrics {

std::string_view source_of(const Overview& o, std::string_view key) {
  auto it = o.sources.find(std::string(key));
  return it == o.sources.end() ? source_text(model::DurationSource::Missing)
                               : source_text(it->second);
}

std::string render_overview_csv(const Overview& o) {
  using std::to_string;
  std::string out(kUtf8Bom);
  // Every row below must supply seven cells, with empty ones as padding, to stay under this
  // header.
  out += "分区,名称,数值1,数值2,数值3,数值4,来源\n";
  write_csv_row(out, {"汇总", "会话数", to_string(o.sessions), "", "", "", ""});
  write_csv_row(out, {"汇总", "轮次数", to_string(o.turns), "", "", "", ""});
  write_csv_row(out, {"汇总", "活跃时间(ms)", to_string(o.active_ms), "", "", "",
                      source_of(o, "active_time")});
  write_csv_row(out, {"汇总", "模型时间(ms)", to_string(o.measures.model_ms), "", "", "",
                      source_of(o, "model_time")});
  write_csv_row(out, {"汇总", "工具时间(ms)", to_string(o.measures.tool_ms), "", "", "",
                      source_of(o, "tool_time")});
  write_csv_row(out, {"汇总", "等待用户(ms)", to_string(o.measures.interaction_ms), "", "", "",
                      source_of(o, "interaction_time")});
  write_csv_row(out, {"汇总", "工具调用/失败/模型报错", to_string(o.measures.tool_call_count),
                      to_string(o.measures.tool_fail_count),
                      to_string(o.measures.model_error_count), "", "推定"});
  for (const model::ToolStat& t : o.by_tool) {
    // The value columns change meaning by section: here calls, failures and ms, but steps, ms,
    // output tokens and cost for models.
    write_csv_row(out, {"工具", csv_text_cell(t.tool), to_string(t.calls), to_string(t.failures),
                        fixed_decimals(t.ms, 1), "", source_of(o, "tool_time")});
  }
  for (const model::ModelStat& m : o.by_model) {
    // Tool and model names are free text, so they pass through csv_text_cell; the numbers do not
    // need it.
    write_csv_row(out, {"模型", csv_text_cell(m.model), to_string(m.steps), fixed_decimals(m.ms, 1),
                        fixed_decimals(m.output_tokens, 0), fixed_decimals(m.cost, 2),
                        source_of(o, "step_latency")});
  }
  return out;
}

}  // namespace kestrune::metrics

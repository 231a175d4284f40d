/*
 * Renders one turn as CSV text behind the byte-order mark. A turn with steps gives a header and a
 * row per step; one without gives a different header and a single row of turn figures, so a reader
 * has to tell the two layouts apart by the header.
 */
#include <string>

#include "metrics/report_text.hpp"
#include "metrics/turn_report.hpp"
#include "model/time_math.hpp"

namespace kestrune::metrics {
namespace {

std::string optional_fixed(const std::optional<double>& v, int decimals) {
  return v ? fixed_decimals(*v, decimals) : std::string();
}

void append_step_rows(std::string& out, const model::Turn& t) {
  out += "序号,相对时间(ms),事件,归属,间隔(ms),工具,状态,模型,步骤,输入Token,输出Token,费用,报错\n";
  for (const model::Step& s : t.steps) {
    // A step without usage leaves these three empty, which gives blank cells, not zeros.
    std::optional<double> input;
    std::optional<double> output;
    std::optional<double> cost;
    if (s.usage) {
      input = s.usage->input_tokens;
      output = s.usage->output_tokens;
      cost = s.usage->cost;
    }
    // Cells follow the column order of the header above, so a change to one needs the other. The
    // temporary strings behind the views live until the call returns.
    write_csv_row(out,
                  {std::to_string(s.seq), std::to_string(model::sat_sub(s.at_ms, t.started_ms)),
                   model::to_text(s.kind), model::to_text(s.bucket), std::to_string(s.duration_ms),
                   csv_text_cell(s.tool.value_or("")), csv_text_cell(s.status.value_or("")),
                   csv_text_cell(s.model.value_or("")), std::to_string(s.step_index),
                   optional_fixed(input, 0), optional_fixed(output, 0), optional_fixed(cost, 2),
                   s.has_error ? "1" : "0"});
  }
}

void append_summary_row(std::string& out, const store::TurnRow& row) {
  const model::Turn& t = row.turn;
  out += "应用,会话,轮次,开始时间,时长(ms),时长来源,时间去向来源,步骤,工具调用,工具失败\n";
  // Ordinal 0 is shown as turn 1.
  write_csv_row(
      out,
      {agent_display_name(row.agent), csv_text_cell(row.session_id),
       std::to_string(model::sat_add(t.ordinal, 1)), format_local_time(t.started_ms),
       std::to_string(model::sat_sub(t.ended_ms, t.started_ms)), source_text(t.duration_source),
       source_text(t.split), std::to_string(t.measures.step_count),
       std::to_string(t.measures.tool_call_count), std::to_string(t.measures.tool_fail_count)});
}

}  // namespace

std::string render_turn_csv(const store::TurnDetail& d) {
  std::string out(kUtf8Bom);
  if (d.row.turn.steps.empty()) {
    append_summary_row(out, d.row);
  } else {
    append_step_rows(out, d.row.turn);
  }
  return out;
}

}  // namespace kestrune::metrics

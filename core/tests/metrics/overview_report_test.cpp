/*
 * Checks how a computed overview is rendered as Markdown and as CSV. One test goes from a cached
 * database through the computation to golden files. The others fill an `Overview` by hand and so
 * need no database, which lets them reach edge cases such as zero calls, zero time and missing
 * splits.
 */
#include "metrics/overview_report.hpp"

#include <gtest/gtest.h>

#include "metrics/report_fixture.hpp"

namespace kestrune::metrics {
namespace {

using model::DurationSource;

class OverviewReport : public test::ReportCache {};

TEST_F(OverviewReport, GoldenFiles) {
  // Both session kinds are named so that subagent sessions also reach the golden files.
  store::TurnFilter all{.kinds = {model::SessionKind::Main, model::SessionKind::Subagent}};
  auto o = compute_overview(conn(), all);
  ASSERT_TRUE(o) << o.error().display();
  test::expect_golden("overview.md", render_overview_markdown(*o));
  test::expect_golden("overview.csv", render_overview_csv(*o));
}

TEST(OverviewReportEdges, AnEmptyOverview) {
  // Times without a source entry are labelled as missing, yet the row of call and error counts is
  // labelled as inferred even here.
  Overview o;
  EXPECT_EQ(render_overview_markdown(o),
            "# kestrune 概览报告\n\n"
            "| 指标 | 数值 | 来源 |\n| --- | --- | --- |\n"
            "| 会话 / 轮次 | 0 会话 / 0 轮 | — |\n"
            "| 活跃时间 | 0 毫秒 | 缺失 |\n"
            "| 会话跨度 / 空闲占比 | 0 毫秒 / — | 缺失 |\n"
            "| 时间去向 | 不可切分 | 缺失 |\n"
            "| 轮次时长（中位 / p90 / 最长） | 0 毫秒 / 0 毫秒 / 0 毫秒 | 缺失 |\n"
            "| 模型步延迟（中位 / p90） | — / —（0 步） | 缺失 |\n"
            "| 工具调用 / 失败 / 模型报错 | 0 / 0 / 0 | 推定 |\n"
            "| Token（输入 / 输出） | — / — | 缺失 |\n");
  // The CSV opens with the UTF-8 byte order mark. Figures that do not exist stay as empty cells,
  // so that each row keeps seven columns.
  EXPECT_EQ(render_overview_csv(o),
            "\xEF\xBB\xBF分区,名称,数值1,数值2,数值3,数值4,来源\n"
            "汇总,会话数,0,,,,\n汇总,轮次数,0,,,,\n汇总,活跃时间(ms),0,,,,缺失\n"
            "汇总,模型时间(ms),0,,,,缺失\n汇总,工具时间(ms),0,,,,缺失\n"
            "汇总,等待用户(ms),0,,,,缺失\n汇总,工具调用/失败/模型报错,0,0,0,,推定\n");
}

// The line of the Markdown report that starts with `prefix`.
std::string line_of(const std::string& text, std::string_view prefix) {
  // The leading newline ties the prefix to the start of a line, which also means that the very
  // first line of the text is never found.
  size_t at = text.find("\n" + std::string(prefix));
  if (at == std::string::npos) return "<none>";
  size_t end = text.find('\n', at + 1);
  // For a last line without a newline `end` is `npos`, and the oversized count makes `substr` run
  // to the end of the text.
  return text.substr(at + 1, end - at - 1);
}

TEST(OverviewReportEdges, SharesAndSplits) {
  Overview o;
  o.calendar_ms = 1000;
  o.idle_ms = 250;
  o.measures.model_ms = 500;  // no split: the fixed line all the same
  EXPECT_EQ(line_of(render_overview_markdown(o), "| 会话跨度"),
            "| 会话跨度 / 空闲占比 | 1.0 秒 / 25.0% | 缺失 |");
  EXPECT_EQ(line_of(render_overview_markdown(o), "| 时间去向"), "| 时间去向 | 不可切分 | 缺失 |");
  // With a split total the shares appear: 500 of 1000 is 50.0%. The label of the row follows the
  // `model_time` source.
  o.split_ms = 1000;
  o.sources["model_time"] = DurationSource::Inferred;
  EXPECT_EQ(line_of(render_overview_markdown(o), "| 时间去向"),
            "| 时间去向 | 模型 50.0% / 工具 0.0%（等待用户 0.0%） | 推定 |");
}

TEST(OverviewReportEdges, ToolAndModelRows) {
  Overview o;
  // `never` has time but no calls, so its average is a dash instead of a division by zero. `zero`
  // has two calls, so 0 is a real average.
  o.by_tool = {{"zero", 2, 0, 0}, {"never", 0, 0, 1500}};
  // For `one` the rate is 100 tokens over 2.0 seconds, or 50.0 tok/s. `none` has no time to divide
  // by and shows a dash. A cost of 0 also shows as a dash, while 0.005 is rounded to 0.01.
  o.by_model = {{"one", 1, 2000, 0, 100, 0}, {"none", 0, 0, 0, 0, 0.005}};
  std::string md = render_overview_markdown(o);
  EXPECT_EQ(line_of(md, "| zero"), "| zero | 2 | 0 | 0 毫秒 | 0 毫秒 |");
  EXPECT_EQ(line_of(md, "| never"), "| never | 0 | 0 | 1.5 秒 | — |");
  EXPECT_EQ(line_of(md, "| one"), "| one | 1 | 2.0 秒 | 100 | 50.0 tok/s | — |");
  EXPECT_EQ(line_of(md, "| none"), "| none | 0 | — | — | — | 0.01 |");
  // Once a turn lacks a split, a time of zero may only mean that it was not measured, so the
  // Markdown shows dashes.
  o.turns_without_split = 1;
  EXPECT_EQ(line_of(render_overview_markdown(o), "| zero"), "| zero | 2 | 0 | — | — |");

  std::string csv = render_overview_csv(o);
  // The CSV keeps the total as 0.0 where the Markdown has a dash, and leaves only the average
  // empty. The newlines at both ends make this a match of the whole row.
  EXPECT_NE(csv.find("\n工具,zero,2,0,0.0,,缺失\n"), std::string::npos) << csv;
  EXPECT_NE(csv.find("\n模型,none,0,0.0,0,0.01,缺失\n"), std::string::npos) << csv;
}

}  // namespace
}  // namespace kestrune::metrics

/*
 * Checks the Markdown and CSV reports of a single turn. Details are loaded from the fixture's
 * cache and compared whole with golden files, or altered in memory first to reach special cases,
 * so the stored rows stay as they were.
 */
#include "metrics/turn_report.hpp"

#include <gtest/gtest.h>

#include "metrics/report_fixture.hpp"

namespace kestrune::metrics {
namespace {

class TurnReport : public test::ReportCache {
 protected:
  // A missing turn or an error fails the expectation and gives an empty detail, so the test goes
  // on without reading an absent value.
  store::TurnDetail detail(int64_t id) {
    auto d = store::load_turn_detail(conn(), id);
    EXPECT_TRUE(d && *d) << (d ? "no such turn" : d.error().display());
    return d && *d ? **d : store::TurnDetail{};
  }
};

TEST_F(TurnReport, GoldenFiles) {
  struct Case {
    int64_t id;
    const char* name;
  } cases[] = {{11, "turn-workbuddy"}, {21, "turn-qwenwork"}, {31, "turn-doubaowork"}};
  for (const auto& c : cases) {
    store::TurnDetail d = detail(c.id);
    test::expect_golden(std::string(c.name) + ".md", render_turn_markdown(d));
    test::expect_golden(std::string(c.name) + ".csv", render_turn_csv(d));
  }
}

TEST_F(TurnReport, CostLines) {
  store::TurnDetail d = detail(11);
  d.row.turn.usage.cost = 1.5;
  d.row.turn.usage.cost_unit.reset();
  // A turn's own cost hides the session's; no unit leaves the blank.
  EXPECT_NE(render_turn_markdown(d).find("- 费用：1.50 \n"), std::string::npos);
  EXPECT_EQ(render_turn_markdown(d).find("所属会话累计费用"), std::string::npos);
  d.row.turn.usage.cost.reset();
  d.session_cost.reset();
  std::string md = render_turn_markdown(d);
  // With neither a cost of the turn nor one of the session, no cost line is written at all.
  EXPECT_EQ(md.find("费用"), std::string::npos);
}

TEST_F(TurnReport, AStepCountWithoutStepsGivesTheSummaryRow) {
  store::TurnDetail d = detail(11);
  // The step count stays at 2 while the list is empty, so the CSV has one row of figures for the
  // turn.
  d.row.turn.steps.clear();
  std::string csv = render_turn_csv(d);
  EXPECT_TRUE(csv.starts_with("\xEF\xBB\xBF应用,会话,轮次,开始时间,"));
  EXPECT_NE(csv.find("\nWorkBuddy,wb-1,1,2026-01-01 08:00:00,95000,上报,推定,2,2,1\n"),
            std::string::npos)
      << csv;
  // Without tools and steps the Markdown ends after the figures.
  d.row.turn.tool_stats.clear();
  std::string md = render_turn_markdown(d);
  EXPECT_EQ(md.find("##"), std::string::npos);
  EXPECT_TRUE(md.ends_with("Token\n")) << md;
}

TEST_F(TurnReport, AStartOutsideTheCalendarShowsAQuestionMark) {
  store::TurnDetail d = detail(21);
  // An end of 0 or later minus this start is more than 2^63 - 1, the largest value the span can
  // hold.
  d.row.turn.started_ms = std::numeric_limits<int64_t>::min();
  EXPECT_NE(render_turn_markdown(d).find("- 开始：?\n"), std::string::npos);
  // The span saturates instead of overflowing.
  EXPECT_NE(render_turn_csv(d).find(",?,9223372036854775807,"), std::string::npos);
}

}  // namespace
}  // namespace kestrune::metrics

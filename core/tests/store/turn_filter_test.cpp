/*
 * Tests which JSON forms decode_turn_filter_text accepts and refuses, what an empty filter falls
 * back to, where the time window begins and ends, and the helpers that turn filter values into SQL
 * placeholders and texts. The tests call plain functions on literal input and open no cache. The
 * two decoding tests are tables of cases, so a new form is one more row.
 */
#include "store/turn_filter.hpp"

#include <gtest/gtest.h>

#include "store/sql_lists.hpp"

namespace kestrune::store {
namespace {

using model::Agent;
using model::SessionKind;

struct Accepted {
  const char* json;
  TurnFilter want;
};

TEST(TurnFilterDecode, AcceptedForms) {
  // An array gives the fields by position: agents, recent, kinds, since_ms, until_ms. In [[], 2,
  // [], 10, 20] the 2 is `recent` and 10 and 20 are the window; a shorter array leaves the rest
  // unset. Unknown keys are skipped whatever they hold, lists keep their order and repeats, and an
  // enum value may also be a map from its name to null.
  const Accepted cases[] = {
      {"{}", {}},
      {"[]", {}},
      {R"({"agentz": 1, "limit": "x"})", {}},
      {R"({"agents": []})", {}},
      {R"({"agents": ["qwenwork", "workbuddy", "qwenwork"], "kinds": ["subagent", "main"]})",
       {.agents = {Agent::QwenWork, Agent::WorkBuddy, Agent::QwenWork},
        .kinds = {SessionKind::Subagent, SessionKind::Main}}},
      {R"({"recent": -3, "since_ms": null, "until_ms": 9223372036854775807})",
       {.recent = -3, .until_ms = INT64_MAX}},
      {R"({"since_ms": -9223372036854775808})", {.since_ms = INT64_MIN}},
      {R"([["qwenwork"], null, ["main"]])",
       {.agents = {Agent::QwenWork}, .kinds = {SessionKind::Main}}},
      {R"([[], 2, [], 10, 20])", {.recent = 2, .since_ms = 10, .until_ms = 20}},
      {R"({"agents": [{"doubaowork": null}], "kinds": [{"subagent": null}]})",
       {.agents = {Agent::DoubaoWork}, .kinds = {SessionKind::Subagent}}},
  };
  for (const auto& c : cases) {
    auto f = decode_turn_filter_text(c.json);
    ASSERT_TRUE(f) << c.json << ": " << f.error().display();
    EXPECT_EQ(*f, c.want) << c.json;
  }
}

struct Refused {
  const char* json;
  const char* error;
};

TEST(TurnFilterDecode, RefusedFormsWithTheirTexts) {
  // A sixth array element is refused even when it is null. Names are case-sensitive, and 1e3 is
  // refused although it is a whole number, because it is written as floating point. A repeated
  // known key is an error, unlike an unknown one.
  const Refused cases[] = {
      {R"("workbuddy")", "invalid type: string \"workbuddy\", expected struct TurnFilter"},
      {"null", "invalid type: null, expected struct TurnFilter"},
      {"[[], null, [], null, null, null]", "invalid length 6, expected fewer elements in array"},
      {R"({"agents": null})", "invalid type: null, expected a sequence"},
      {R"({"agents": "workbuddy"})", "invalid type: string \"workbuddy\", expected a sequence"},
      {R"({"agents": ["claude"]})",
       "unknown variant `claude`, expected one of `workbuddy`, `qwenwork`, `doubaowork`"},
      {R"({"agents": ["WorkBuddy"]})",
       "unknown variant `WorkBuddy`, expected one of `workbuddy`, `qwenwork`, `doubaowork`"},
      {R"({"kinds": ["sub"]})", "unknown variant `sub`, expected `main` or `subagent`"},
      {R"({"kinds": [1]})", "invalid type: integer `1`, expected string or map"},
      {R"({"kinds": [{"main": 1}]})", "invalid type: integer `1`, expected unit"},
      {R"({"kinds": [{"main": null, "subagent": null}]})",
       "invalid value: map, expected map with a single key"},
      {R"({"kinds": [{}]})", "invalid value: map, expected map with a single key"},
      {R"({"since_ms": 1.5})", "invalid type: floating point `1.5`, expected i64"},
      {R"({"since_ms": 1e3})", "invalid type: floating point `1000.0`, expected i64"},
      {R"({"until_ms": "5"})", "invalid type: string \"5\", expected i64"},
      {R"({"recent": true})", "invalid type: boolean `true`, expected i64"},
      {R"({"recent": 9223372036854775808})",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {R"({"recent": 1, "recent": 2})", "duplicate field `recent`"},
      {R"({"agents": [], "kinds": [], "agents": []})", "duplicate field `agents`"},
  };
  for (const auto& c : cases) {
    auto f = decode_turn_filter_text(c.json);
    ASSERT_FALSE(f) << c.json;
    EXPECT_EQ(f.error().display(), c.error) << c.json;
  }
  // Beyond even the unsigned range the number is refused while parsing.
  EXPECT_FALSE(decode_turn_filter_text(R"({"recent": 18446744073709551616})"));
}

TEST(TurnFilter, DefaultsAndTimeWindowEdges) {
  TurnFilter f;
  // The two empty lists differ: no agents means all three, but no kinds means main sessions alone.
  EXPECT_EQ(effective_agents(f),
            (std::vector{Agent::WorkBuddy, Agent::QwenWork, Agent::DoubaoWork}));
  EXPECT_EQ(effective_kinds(f), std::vector{SessionKind::Main});
  EXPECT_TRUE(in_time_window(f, INT64_MIN));

  // The window is half open: 100 is the first time inside and 199 the last.
  f.since_ms = 100;
  f.until_ms = 200;
  EXPECT_FALSE(in_time_window(f, 99));
  EXPECT_TRUE(in_time_window(f, 100));
  EXPECT_TRUE(in_time_window(f, 199));
  EXPECT_FALSE(in_time_window(f, 200));
  // Equal bounds leave nothing, since a time would have to be at least 100 and below 100.
  f.until_ms = 100;
  EXPECT_FALSE(in_time_window(f, 100));
}

TEST(SqlLists, PlaceholdersAndTexts) {
  // SQLite accepts an empty list after IN and matches no row with it.
  EXPECT_EQ(sql_placeholders(0), "()");
  EXPECT_EQ(sql_placeholders(1), "(?)");
  EXPECT_EQ(sql_placeholders(3), "(?, ?, ?)");
  // The texts follow the order of the input: DoubaoWork comes first here, though the default list
  // has it last.
  const Agent agents[] = {Agent::DoubaoWork, Agent::WorkBuddy};
  EXPECT_EQ(agents_to_text(agents), (std::vector<std::string_view>{"doubaowork", "workbuddy"}));
  const SessionKind kinds[] = {SessionKind::Subagent, SessionKind::Main};
  EXPECT_EQ(session_kinds_to_text(kinds), (std::vector<std::string_view>{"subagent", "main"}));
}

}  // namespace
}  // namespace kestrune::store

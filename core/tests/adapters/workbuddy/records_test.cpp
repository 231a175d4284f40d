/*
 * Feeds JSON text through the record readers and compares the results, mostly as short strings, so
 * one table row can pin a whole record or the exact wording of an error. Raw events go through
 * read_line, which parses a line and renders it with describe and the opt overloads. Provider,
 * title and skill records are read with a parser kept for the whole test. A dash in rendered text
 * stands for an absent value.
 */
#include "adapters/workbuddy/records.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>

namespace kestrune::adapters::workbuddy {
namespace {

std::string opt(const Text& t) {
  return t ? fmt::format("\"{}\"", *t) : "-";
}
std::string opt(const Number& n) {
  return n ? fmt::format("{}", *n) : "-";
}
std::string opt(const std::optional<bool>& b) {
  return b ? (*b ? "true" : "false") : "-";
}

// An absent part adds nothing, while a present but empty one still shows, so {} for usage gives
// usage(in=- out=- cached=[] reasoning=[]). Each detail entry ends in a comma: [[3]] renders as
// cached=[3,] and an entry without a count as cached=[-,].
std::string describe(const Provider& p) {
  std::string s = "model=" + opt(p.model);
  if (p.usage) {
    s += fmt::format(" usage(in={} out={} cached=[", opt(p.usage->input_tokens),
                     opt(p.usage->output_tokens));
    for (const auto& d : p.usage->input_tokens_details) s += opt(d.cached_tokens) + ",";
    s += "] reasoning=[";
    for (const auto& d : p.usage->output_tokens_details) s += opt(d.reasoning_tokens) + ",";
    s += "])";
  }
  if (p.raw_usage) s += " credit=" + opt(p.raw_usage->credit);
  if (p.tool_result) {
    s += " tool_result(";
    if (p.tool_result->raw_response) s += "is_error=" + opt(p.tool_result->raw_response->is_error);
    s += ")";
  }
  // Only presence is shown: an explicit null in the input also counts as an error.
  if (p.error) s += " error";
  return s;
}

// The first eight fields are printed even when absent, so kBare can be compared directly; the
// provider, context and category parts are appended only when set.
std::string describe(const RawEvent& e) {
  std::string s = fmt::format("type={} role={} ts={} call={} name={} status={} stop={} cwd={}",
                              opt(e.type), opt(e.role), opt(e.timestamp), opt(e.call_id),
                              opt(e.name), opt(e.status), opt(e.stop_reason), opt(e.cwd));
  if (e.provider_data) s += " provider(" + describe(*e.provider_data) + ")";
  if (e.context_tokens) s += " context=" + opt(e.context_tokens);
  if (const auto& u = e.usage_by_category) {
    s += fmt::format(" categories={}/{}/{}/{}/{}", opt(u->system_prompt), opt(u->conversation),
                     opt(u->tools), opt(u->mcp), opt(u->skills));
  }
  return s;
}

std::string read_line(std::string_view line) {
  simdjson::dom::parser parser = json::make_record_parser();
  auto e = read_record_text(parser, line, read_raw_event);
  return e ? describe(*e) : "error: " + e.error().display();
}

// What describe gives when none of the fields it prints was read. It must change together with the
// format string there.
constexpr const char* kBare = "type=- role=- ts=- call=- name=- status=- stop=- cwd=-";

struct Case {
  std::string line;
  std::string expected;
};

// Numbers are read leniently: text is trimmed and parsed, so " 1.5e3 " gives 1500, and a bool,
// object, array, nan or inf leaves the field absent. Text fields are strict: null means absent,
// but a number or an object fails the whole line. Unknown keys are skipped with all they contain
// and names match by exact case, yet a known key given twice fails even with equal values.
TEST(RawEvent, Cases) {
  // Records may also come as arrays in field order. A raw event needs exactly 11 elements, so 10
  // and 12 both fail, with different messages. In a provider the fifth element may be left out:
  // ["m",null,null,null] leaves error unset, while a fifth null sets it, just as the key with a
  // null value does.
  const Case cases[] = {
      {R"({"type":"message","role":"user","timestamp":5000})",
       R"(type="message" role="user" ts=5000 call=- name=- status=- stop=- cwd=-)"},
      {R"({"timestamp":"42"})", "type=- role=- ts=42 call=- name=- status=- stop=- cwd=-"},
      {R"({"timestamp":" 1.5e3 "})", "type=- role=- ts=1500 call=- name=- status=- stop=- cwd=-"},
      {R"({"timestamp":"soon"})", kBare},
      {R"({"timestamp":true})", kBare},
      {R"({"timestamp":{}})", kBare},
      {R"({"timestamp":"nan","contextTokens":"inf"})", kBare},
      {R"({"contextTokens":[1,2],"type":"context-usage"})",
       R"(type="context-usage" role=- ts=- call=- name=- status=- stop=- cwd=-)"},
      {R"({"type":null,"role":null,"providerData":null,"usageByCategory":null})", kBare},
      {R"({"Type":"x","extra":{"a":[[[[{"b":[1,{"c":null}]}]]]]}})", kBare},
      {R"({"type":"message","type":"message"})", "error: duplicate field `type`"},
      {R"({"type":5})", "error: invalid type: integer `5`, expected a string"},
      {R"({"cwd":{"path":"/w"}})", "error: invalid type: map, expected a string"},
      {R"({"providerData":5})", "error: invalid type: integer `5`, expected struct Provider"},
      {R"({"providerData":{"usage":"x"}})",
       "error: invalid type: string \"x\", expected struct Tokens"},
      {R"({"providerData":{"rawUsage":[1,2]}})",
       "error: invalid length 2, expected fewer elements in array"},
      {R"({"providerData":{"toolResult":{"rawResponse":true}}})",
       "error: invalid type: boolean `true`, expected struct RawResponse"},
      {R"({"usageByCategory":"big"})",
       "error: invalid type: string \"big\", expected struct UsageByCategory"},
      {R"({"providerData":{"usage":{"inputTokensDetails":[3]}}})",
       "error: invalid type: integer `3`, expected struct InputDetail"},
      {R"({"providerData":{"usage":{"inputTokensDetails":["x"]}}})",
       "error: invalid type: string \"x\", expected struct InputDetail"},
      {R"({"providerData":{"usage":{"outputTokensDetails":[true]}}})",
       "error: invalid type: boolean `true`, expected struct OutputDetail"},
      {R"({"providerData":{"usage":{"inputTokensDetails":[[3]]}}})",
       "type=- role=- ts=- call=- name=- status=- stop=- cwd=- provider(model=- usage(in=- out=- "
       "cached=[3,] reasoning=[]))"},
      {R"({"providerData":{"error":null}})",
       "type=- role=- ts=- call=- name=- status=- stop=- cwd=- provider(model=- error)"},
      {R"({"providerData":{}})",
       "type=- role=- ts=- call=- name=- status=- stop=- cwd=- provider(model=-)"},
      {R"({"usageByCategory":{"systemPrompt":1,"conversation":"2","tools":null,"mcp":[],"skills":5}})",
       "type=- role=- ts=- call=- name=- status=- stop=- cwd=- categories=1/2/-/-/5"},
      {R"(["message", "user"])",
       "error: invalid length 2, expected struct RawEvent with 11 elements"},
      {R"(["function_call",null,7,"c1","Bash","completed","end","/w",null,null])",
       "error: invalid length 10, expected struct RawEvent with 11 elements"},
      {R"(["function_call",null,7,"c1","Bash","completed","end","/w",["m",null,null,null],9,null])",
       R"(type="function_call" role=- ts=7 call="c1" name="Bash" status="completed" stop="end" )"
       R"(cwd="/w" provider(model="m") context=9)"},
      {R"([null,null,null,null,null,null,null,null,["m"],null,null])",
       "error: invalid length 1, expected struct Provider with 5 elements"},
      {R"([null,null,null,null,null,null,null,null,["m",null,null,null,null],null,null])",
       "type=- role=- ts=- call=- name=- status=- stop=- cwd=- provider(model=\"m\" error)"},
      {R"([null,null,null,null,null,null,null,null,null,null,null,null])",
       "error: invalid length 12, expected fewer elements in array"},
      {"7", "error: invalid type: integer `7`, expected struct RawEvent"},
      {R"({"type":"message"} x)",
       "error: The JSON document has an improper structure: missing or superfluous commas, "
       "braces, missing keys, etc."},
  };
  for (const Case& c : cases) EXPECT_EQ(read_line(c.line), c.expected) << c.line;
}

// Text is trimmed and compared without regard to case, a number is true unless it is zero, and
// null or an array leaves the flag absent instead of failing the line.
TEST(RawResponse, IsErrorIsATolerantFlag) {
  const std::pair<const char*, const char*> cases[] = {
      {R"("Yes")", "true"}, {R"(" TRUE ")", "true"}, {R"("no")", "false"}, {"0.0", "false"},
      {"-2", "true"},       {"null", "-"},           {"[true]", "-"},
  };
  for (const auto& [value, expected] : cases) {
    // Doubled braces come out as single ones and the lone pair takes the value, so 0.0 ends the
    // line as {"is_error":0.0}}}}.
    std::string line = fmt::format(
        R"({{"providerData":{{"toolResult":{{"rawResponse":{{"is_error":{}}}}}}}}})", value);
    EXPECT_EQ(read_line(line),
              fmt::format("{} provider(model=- tool_result(is_error={}))", kBare, expected))
        << value;
  }
}

std::string usage_text(const std::optional<model::Usage>& u) {
  if (!u) return "no usage";
  return fmt::format("in={} out={} cached={} reasoning={} cost={} unit={}", opt(u->input_tokens),
                     opt(u->output_tokens), opt(u->cached_tokens), opt(u->reasoning_tokens),
                     opt(u->cost), u->cost_unit ? *u->cost_unit : "-");
}

// Detail entries are added up: 10, null, "5" and {} give cached=15. Details given as an object
// instead of a list are passed over. When no entry holds a count the sum is absent, not 0, and
// when neither counts nor credit can be read the event gets no usage at all. Credit alone is
// enough to create one.
TEST(ModelEventFromProvider, UsageCases) {
  const Case cases[] = {
      {R"({"usage":{"inputTokens":100,"outputTokens":"20","inputTokensDetails":[{"cached_tokens":10},null,{"cached_tokens":"5"},{}],"outputTokensDetails":[{"reasoning_tokens":7}]},"rawUsage":{"credit":0.5}})",
       "in=100 out=20 cached=15 reasoning=7 cost=0.5 unit=credit"},
      {R"({"usage":{"inputTokens":1,"inputTokensDetails":{"cached_tokens":10}}})",
       "in=1 out=- cached=- reasoning=- cost=- unit=-"},
      {R"({"usage":{"inputTokensDetails":[{}],"outputTokensDetails":[{"reasoning_tokens":null}]}})",
       "no usage"},
      {R"({"rawUsage":{"credit":2}})", "in=- out=- cached=- reasoning=- cost=2 unit=credit"},
      {R"({"usage":{}})", "no usage"},
      {R"({"usage":{},"rawUsage":{"credit":"lots"}})", "no usage"},
      {R"({})", "no usage"},
  };
  simdjson::dom::parser parser = json::make_record_parser();
  for (const Case& c : cases) {
    auto p = read_record_text(parser, c.line, read_provider);
    // Stops here on a failed read, because the next line dereferences the result.
    ASSERT_TRUE(p) << c.line << ": " << p.error().display();
    TimelineEvent e = model_event_from_provider(1, false, std::nullopt, std::nullopt, *p);
    EXPECT_EQ(usage_text(e.usage), c.expected) << c.line;
    EXPECT_TRUE(e.tool_calls.empty());
  }
}

// The time is passed on unchanged, even below zero, and a provider error marks the event as
// failed. Passing true as the second argument adds one tool call made from the id and name; false
// adds none, as the usage cases check.
TEST(ModelEventFromProvider, TheEventItself) {
  simdjson::dom::parser parser = json::make_record_parser();
  auto p =
      read_record_text(parser, R"({"model":"gpt-x","error":{"message":"boom"}})", read_provider);
  ASSERT_TRUE(p);
  TimelineEvent e = model_event_from_provider(-5, true, "c1", "Bash", *p);
  EXPECT_EQ(e.kind, model::StepKind::ModelOutput);
  EXPECT_EQ(e.at_ms, -5);
  EXPECT_EQ(e.model, "gpt-x");
  EXPECT_TRUE(e.is_error);
  EXPECT_EQ(e.tool_calls, (std::vector<ToolCallRef>{{"c1", "Bash", false}}));
  EXPECT_FALSE(e.context);
  EXPECT_TRUE(e.tool_results.empty());
  EXPECT_FALSE(e.end_text);

  Provider none;
  // A missing id becomes empty text. A missing name becomes a placeholder, but an empty name is
  // kept as it is. The last field is true for AskUserQuestion and ExitPlanMode, matched by exact
  // case, so exitplanmode gives false.
  const std::pair<Text, ToolCallRef> calls[] = {
      {"AskUserQuestion", {"", "AskUserQuestion", true}},
      {"ExitPlanMode", {"", "ExitPlanMode", true}},
      {"exitplanmode", {"", "exitplanmode", false}},
      {std::nullopt, {"", "<unnamed>", false}},
      {"", {"", "", false}},
  };
  for (const auto& [name, expected] : calls) {
    TimelineEvent c = model_event_from_provider(0, true, std::nullopt, name, none);
    EXPECT_EQ(c.tool_calls, std::vector<ToolCallRef>{expected}) << opt(name);
    EXPECT_FALSE(c.model);
    EXPECT_FALSE(c.is_error);
  }
}

TEST(TitleAndSkillRecords, Cases) {
  simdjson::dom::parser parser = json::make_record_parser();
  // For meta, none means the object is absent and a dash means it is there without a title.
  auto title = [&](std::string_view line) -> std::string {
    auto t = read_record_text(parser, line, read_title_line);
    if (!t) return "error: " + t.error().display();
    return "ai=" + opt(t->ai_title) + " meta=" + (t->meta ? opt(t->meta->title) : "none");
  };
  EXPECT_EQ(title(R"({"type":"ai-title","aiTitle":"T"})"), R"(ai="T" meta=none)");
  // The key comes from kSessionTitleKey. The plain sessionTitle used in the next check is a
  // different key, so there the title stays absent.
  EXPECT_EQ(title(fmt::format(R"({{"meta":{{"{}":"M","other":1}}}})", kSessionTitleKey)),
            R"(ai=- meta="M")");
  EXPECT_EQ(title(R"({"meta":{"sessionTitle":"M"}})"), "ai=- meta=-");
  EXPECT_EQ(title(R"(["T", ["M"]])"), R"(ai="T" meta="M")");
  EXPECT_EQ(title(R"(["T"])"),
            "error: invalid length 1, expected struct TitleLine with 2 elements");
  EXPECT_EQ(title(R"([null, []])"),
            "error: invalid length 0, expected struct SessionMetaTitle with 1 element");
  EXPECT_EQ(title(R"({"meta":"M"})"),
            "error: invalid type: string \"M\", expected struct SessionMetaTitle");

  // The checks on arguments come before the parser is used again, since a simdjson DOM parser
  // invalidates the elements of one document when it parses the next.
  auto skill_line =
      read_record_text(parser, R"({"arguments":{"skill":"pdf"}})", read_skill_call_line);
  ASSERT_TRUE(skill_line);
  ASSERT_TRUE(skill_line->arguments);
  EXPECT_TRUE(skill_line->arguments->is_object());
  EXPECT_FALSE(read_record_text(parser, R"({"arguments":null})", read_skill_call_line)->arguments);
  EXPECT_EQ(read_record_text(parser, "[]", read_skill_call_line).error().display(),
            "invalid length 0, expected struct SkillCallLine with 1 element");

  // Space around the object is allowed, while space inside the value is kept: the reader does not
  // trim the skill name.
  auto args = read_record_text(parser, R"( {"skill":"  pdf "} )", read_skill_args);
  ASSERT_TRUE(args);
  EXPECT_EQ(args->skill, "  pdf ");
  EXPECT_EQ(read_record_text(parser, "[]", read_skill_args).error().display(),
            "invalid length 0, expected struct SkillArgs with 1 element");
  EXPECT_EQ(read_record_text(parser, R"({"skill":3})", read_skill_args).error().display(),
            "invalid type: integer `3`, expected a string");
}

// Only the exact type message gets the role added, with the colon kept even when the role is
// empty. An empty type gives the none label even with a role, and Message with a capital is
// returned unchanged.
TEST(RecordKindLabel, Cases) {
  EXPECT_EQ(record_kind_label("message", "assistant"), "message:assistant");
  EXPECT_EQ(record_kind_label("message", ""), "message:");
  EXPECT_EQ(record_kind_label("", "user"), "<none>");
  EXPECT_EQ(record_kind_label("function_call", ""), "function_call");
  EXPECT_EQ(record_kind_label("Message", "user"), "Message");
}

}  // namespace
}  // namespace kestrune::adapters::workbuddy

/*
 * These tests feed JSONL transcripts to parse_transcript and check the one session it gives, with
 * its warnings, time span, title, turns and recorded structure. A fixture file is compared in full
 * detail. Small transcripts, written line by line into a temporary folder, are each boiled down by
 * summary to one string, so that a table of cases can hold input and result side by side. The
 * remaining tests cover the session id, files that cannot be read and lines of several MiB.
 */
#include "adapters/workbuddy/transcript.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "adapters/workbuddy/records.hpp"
#include "model/hash.hpp"
#include "support/temp_dir.hpp"
#include "support/turn_text.hpp"

namespace kestrune::adapters::workbuddy {
namespace {

const std::filesystem::path kFixture =
    std::filesystem::path(KESTRUNE_FIXTURES) / "workbuddy" / "fixture-session.jsonl";

// Sets the path alone; all other fields keep the defaults of DiscoveredSource.
DiscoveredSource source_at(const std::filesystem::path& path) {
  DiscoveredSource s;
  s.path = path;
  return s;
}

TEST(WorkBuddyTranscript, FixtureParsesToItsSession) {
  DiscoveredSource source = source_at(kFixture);
  // The kind and the parent are not found in the transcript. They are set on the source here and
  // must come back on the session below.
  source.kind = model::SessionKind::Subagent;
  source.parent_session_id = "parent-1";
  auto parsed = parse_transcript(source, true);
  ASSERT_TRUE(parsed) << parsed.error().display();

  // The broken line and the too-short positional line are skipped; the blank
  // lines and byte-order marks cost nothing.
  EXPECT_EQ(parsed->warnings.skipped_lines, 2u);
  EXPECT_EQ(parsed->warnings.events_without_timestamp, 1u);
  // A message is reported under its type and role, another unknown line under its type alone.
  EXPECT_EQ(parsed->warnings.unknown_event_types,
            (std::map<std::string, uint64_t>{{"message:system", 1}, {"telemetry-ping", 1}}));
  // The orphan result of the fixture is counted in the session's own warnings, checked further
  // down, and not here. Skipped lines go the other way: 2 for the source, 0 for the session.
  EXPECT_EQ(parsed->warnings.orphan_tool_results, 0u);
  EXPECT_EQ(parsed->event_count, 20);
  // The span is wider than the turns, which run from 1000 to 12500, because lines outside a turn
  // count for it too.
  EXPECT_EQ(parsed->first_event_ms, 500);
  EXPECT_EQ(parsed->last_event_ms, 13000);
  EXPECT_EQ(parsed->skip_reason, std::nullopt);

  ASSERT_EQ(parsed->sessions.size(), 1u);
  const model::Session& s = parsed->sessions[0];
  EXPECT_EQ(s.session_id, "fixture-session");
  EXPECT_EQ(s.kind, model::SessionKind::Subagent);
  EXPECT_EQ(s.parent_session_id, "parent-1");
  EXPECT_EQ(s.started_ms, 500);
  EXPECT_EQ(s.ended_ms, 13000);
  // The session holds the hash of the working folder's path, so the test hashes the same text.
  EXPECT_EQ(s.workspace_hash, model::sha256_hex("/home/u/proj"));
  EXPECT_EQ(s.title, "Fix the CMake build");
  EXPECT_EQ(s.cost, std::nullopt);
  EXPECT_EQ(s.cost_unit, std::nullopt);
  EXPECT_EQ(s.context, std::nullopt);
  EXPECT_EQ(test::describe_builder_warnings(s.warnings),
            "orphan_results=1 orphan_models=0 out_of_order=0 duplicate_usage=1");
  EXPECT_EQ(s.warnings.skipped_lines, 0u);

  // In turn 0 the times add up to the marker: 2500 model + 4000 tool + 500 other = 7000 = 8000 -
  // 1000. The model line counts the parts marked start, 1000 + 500 + 500 = 2000 ms in 3 steps,
  // while the turn's 2500 also has the second part of step #1. Usage sums to 1200 + 1500 = 2700 in
  // and 80 + 200 = 280 out. In turn 1 the interaction lies within the tool time, so 500 + 3000
  // gives the whole 3500.
  EXPECT_EQ(
      test::describe_turns(s.turns),
      "turn 0 1000..7500 model=2500 tool=4000 interaction=0 other=500 steps=3 calls=2 fails=1 "
      "errors=0 usage_steps=2 marker=8000 end=end_turn context=52000 in=2700 out=280 cached=1000 "
      "reason=40 cost=0.25 credit\n"
      "  0 model_output@2000 model 1000ms #1 start model=hy-3 in=1200 out=80 cached=1000 "
      "reason=40 cost=0.25 credit\n"
      "  1 model_output@2500 model 500ms #1 tool=Bash model=hy-3\n"
      "  2 tool_result@5500 tool 3000ms #1 tool=Bash completed\n"
      "  3 model_output@6000 model 500ms #2 start tool=Skill::pdf model=hy-3\n"
      "  4 tool_result@7000 tool 1000ms #2 tool=Skill::pdf failed\n"
      "  5 model_output@7500 model 500ms #3 start model=hy-3 in=1500 out=200 cached=- reason=- "
      "cost=-\n"
      "  tool Bash calls=1 fails=0 ms=3000\n"
      "  tool Skill::pdf calls=1 fails=1 ms=1000\n"
      "  model hy-3 steps=3 ms=2000 in=2700 out=280 cost=0.25\n"
      "turn 1 9000..12500 model=500 tool=3000 interaction=3000 other=0 steps=1 calls=1 fails=1 "
      "errors=1 usage_steps=0\n"
      "  0 model_output@9500 model 500ms #1 start tool=AskUserQuestion model=hy-3 error\n"
      "  1 tool_result@12500 interaction 3000ms #1 tool=AskUserQuestion failed\n"
      "  tool AskUserQuestion calls=1 fails=1 ms=3000\n"
      "  model hy-3 steps=1 ms=500 in=0 out=0 cost=0\n");
  ASSERT_FALSE(s.turns.empty());
  // The first number is the total, and the other five add up to it: 9000 + 30000 + 8000 + 3000 +
  // 2000 = 52000.
  EXPECT_EQ(s.turns[0].context, (model::ContextUsage{52000, 9000, 30000, 8000, 3000, 2000}));

  using Set = std::set<std::string>;
  // The structure holds the names of the top-level fields under each kind of line, without values.
  // Kinds the parser does not know are recorded as well, such as event:telemetry-ping.
  model::Structure expected;
  expected.fields = {
      {"event:acp-terminal-state", Set{"stopReason", "timestamp", "type"}},
      {"event:ai-title", Set{"aiTitle", "timestamp", "type"}},
      {"event:context-usage", Set{"contextTokens", "timestamp", "type", "usageByCategory"}},
      {"event:file-history-snapshot", Set{"timestamp", "type"}},
      {"event:function_call",
       Set{"arguments", "callId", "name", "providerData", "timestamp", "type"}},
      {"event:function_call_result", Set{"callId", "providerData", "status", "timestamp", "type"}},
      {"event:message:assistant", Set{"providerData", "role", "timestamp", "type"}},
      {"event:message:system", Set{"role", "timestamp", "type"}},
      {"event:message:user", Set{"content", "cwd", "role", "timestamp", "type"}},
      {"event:model-usage", Set{"timestamp", "type"}},
      {"event:reasoning", Set{"providerData", "timestamp", "type"}},
      {"event:session-meta", Set{"cwd", "meta", "timestamp", "type"}},
      {"event:telemetry-ping", Set{"timestamp", "type"}},
  };
  // The kinds must be exactly the keys of the field map, so they are derived from it and cannot
  // drift apart.
  for (const auto& [kind, names] : expected.fields) expected.kinds.insert(kind);
  EXPECT_EQ(parsed->structure, expected);
}

TEST(WorkBuddyTranscript, TitlesOffLeavesOnlyTheTitleOut) {
  auto with = parse_transcript(source_at(kFixture), true);
  auto without = parse_transcript(source_at(kFixture), false);
  ASSERT_TRUE(with && without);
  EXPECT_EQ(without->sessions.at(0).title, std::nullopt);
  // With the title cleared the two results must be equal as a whole, so the switch may not touch
  // counts, warnings or structure.
  with->sessions.at(0).title.reset();
  EXPECT_EQ(*with, *without);
}

// Small transcripts, one per case, each summed up as the parts it is about.
std::string summary(const model::ParsedSource& p) {
  // Relies on there being a session even for a file without a usable line; at() throws if there is
  // none.
  const model::Session& s = p.sessions.at(0);
  // The three counts are printed in every case. The parts after them appear only when there is
  // something to tell, so a case that expects none of them also proves their absence.
  std::string out = fmt::format("events={} skipped={} untimed={}", p.event_count,
                                p.warnings.skipped_lines, p.warnings.events_without_timestamp);
  for (const auto& [label, n] : p.warnings.unknown_event_types) {
    out += fmt::format(" unknown[{}]={}", label, n);
  }
  if (s.started_ms) out += fmt::format(" span={}..{}", *s.started_ms, *s.ended_ms);
  if (s.title) out += " title=" + *s.title;
  for (const model::Turn& t : s.turns) {
    out += fmt::format(" | turn@{}", t.started_ms);
    for (const model::Step& st : t.steps) {
      // Kind, tool and status are joined by colons, as in tool_result:A:completed.
      out += fmt::format(" {}", to_text(st.kind));
      if (st.tool) out += ":" + *st.tool;
      if (st.status) out += ":" + *st.status;
    }
  }
  if (s.warnings.orphan_tool_results) {
    out += fmt::format(" orphan_results={}", s.warnings.orphan_tool_results);
  }
  return out;
}

struct Case {
  const char* name;
  std::vector<std::string> lines;
  std::string expected;
  // Last and with a default, so that only a case with titles off has to give it.
  bool with_titles = true;
};

// In a fmt format string a doubled brace stands for a single one, so 5000 gives
// {"type":"message","role":"user","timestamp":5000}.
std::string prompt_at(int64_t at) {
  return fmt::format(R"({{"type":"message","role":"user","timestamp":{}}})", at);
}
// The arguments text is raw JSON put in right after the name, so it has to start with its own
// comma or be empty. Each call gets the id "c" and the time 2.
std::string call_named(std::string_view name, std::string_view arguments) {
  return fmt::format(R"({{"type":"function_call","timestamp":2,"callId":"c","name":"{}"{}}})", name,
                     arguments);
}
// Carries the same id "c" as call_named, and so answers such a call. A case with several calls
// puts each result directly after its call. The rest follows the comma rule of call_named.
std::string result_with(std::string_view rest) {
  return fmt::format(R"({{"type":"function_call_result","timestamp":3,"callId":"c"{}}})", rest);
}
// Has no timestamp, like ai_title, so each title line adds one to untimed and yet is read for its
// title.
std::string meta_title(std::string_view title) {
  return fmt::format(R"({{"type":"session-meta","meta":{{"{}":"{}"}}}})", kSessionTitleKey, title);
}
std::string ai_title(std::string_view title) {
  return fmt::format(R"({{"type":"ai-title","aiTitle":"{}"}})", title);
}

// The table is built on the first call and lives until the program ends, so the returned reference
// stays valid. The cases hold copies of the long strings, which go away on return.
const std::vector<Case>& cases() {
  // In its case an ideographic space stands before these 100 letters. The result has 80 letters,
  // so the space is trimmed before the clip; clipping first would leave 79.
  const std::string long_skill(100, 's');
  // The blank title that follows this one in its case must not erase it.
  const std::string long_title = std::string(200, 'x');
  // Times may be numbers or numeric text: "5000" is read, "nan" is no time. Times out of range are
  // clamped: 9.3e18 lies above the largest int64_t, about 9.22e18, and becomes that value. A line
  // of unknown type without a time counts as untimed but not as unknown. For a skill key given
  // twice the last value holds, so "pdf" followed by null names no skill. A result is completed
  // only if its status is exactly "completed" and the raw response reports no error; a missing
  // status means failed. A positional line has type, role and time as its first three items.
  static const std::vector<Case> all = {
      {"blank lines count nothing; a lone brace is skipped",
       {"\r", "    ", "\t\f", "{"},
       "events=0 skipped=1 untimed=0"},
      {"a user message opens a turn",
       {prompt_at(5000)},
       "events=1 skipped=0 untimed=0 span=5000..5000 | turn@5000"},
      {"messages of other roles are unknown under their role",
       {R"({"type":"message","role":"system","timestamp":1})",
        R"({"type":"message","timestamp":2})", R"({"timestamp":3})",
        R"({"type":"","timestamp":4})"},
       "events=4 skipped=0 untimed=0 unknown[<none>]=2 unknown[message:]=1 "
       "unknown[message:system]=1 span=1..4"},
      {"without a timestamp a line counts but makes no event",
       {R"({"type":"message","role":"user"})",
        R"({"type":"message","role":"user","timestamp":"nan"})", R"({"type":"nonsense"})",
        R"({"type":"message","role":"user","timestamp":"5000"})"},
       "events=4 skipped=0 untimed=3 span=5000..5000 | turn@5000"},
      {"history-snapshot alone is unknown; file-history-snapshot is known",
       {R"({"type":"history-snapshot","timestamp":1})",
        R"({"type":"file-history-snapshot","timestamp":2})"},
       "events=2 skipped=0 untimed=0 unknown[history-snapshot]=1 span=1..2"},
      {"unknown lines still move the span",
       {R"({"type":"x","timestamp":30})", R"({"type":"y","timestamp":10})",
        R"({"type":"x","timestamp":20})"},
       "events=3 skipped=0 untimed=0 unknown[x]=2 unknown[y]=1 span=10..30"},
      {"saturated times stay in range",
       {R"({"type":"message","role":"user","timestamp":-1e300})",
        R"({"type":"function_call","timestamp":1e300,"callId":"c","name":"T"})",
        R"({"type":"acp-terminal-state","timestamp":"9.3e18"})"},
       fmt::format("events=3 skipped=0 untimed=0 span={}..{} | turn@{} model_output:T",
                   std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max(),
                   std::numeric_limits<int64_t>::min())},
      {"a skill call named in a JSON string argument",
       {prompt_at(1), call_named("Skill", R"(,"arguments":"{\"skill\":\"  pdf \"}")")},
       "events=2 skipped=0 untimed=0 span=1..2 | turn@1 model_output:Skill::pdf"},
      {"a skill call named in an object argument, clipped to 80 characters",
       {prompt_at(1), call_named("Skill", R"(,"arguments":{"skill":"\u3000)" + long_skill + "\"}")},
       "events=2 skipped=0 untimed=0 span=1..2 | turn@1 model_output:Skill::" +
           long_skill.substr(0, 80)},
      {"skill calls that name no skill keep their name",
       {prompt_at(1), call_named("Skill", R"(,"arguments":{"skill":3})"), call_named("Skill", ""),
        call_named("Skill", R"(,"arguments":"not json")"),
        call_named("Skill", R"(,"arguments":"{\"skill\":\"   \"}")"),
        call_named("Skill", R"(,"arguments":["pdf"])"),
        call_named("Skill", R"(,"arguments":{"skill":"pdf","skill":null})"),
        call_named("skill", R"(,"arguments":{"skill":"pdf"})")},
       "events=8 skipped=0 untimed=0 span=1..2 | turn@1 model_output:Skill model_output:Skill "
       "model_output:Skill model_output:Skill model_output:Skill model_output:Skill "
       "model_output:skill"},
      {"tool result status and raw-response error",
       {prompt_at(1), call_named("A", ""), result_with(R"(,"status":"completed")"),
        call_named("B", ""), result_with(R"(,"status":"failed")"), call_named("C", ""),
        result_with(""), call_named("D", ""),
        result_with(
            R"(,"status":"completed","providerData":{"toolResult":{"rawResponse":{"is_error":true}}})"),
        call_named("E", ""), result_with(R"(,"status":"Completed")")},
       "events=11 skipped=0 untimed=0 span=1..3 | turn@1 model_output:A tool_result:A:completed "
       "model_output:B tool_result:B:failed model_output:C tool_result:C:failed model_output:D "
       "tool_result:D:failed model_output:E tool_result:E:failed"},
      {"a tool result without a call id pairs with nothing",
       {prompt_at(1), call_named("A", ""), R"({"type":"function_call_result","timestamp":3})"},
       "events=3 skipped=0 untimed=0 span=1..3 | turn@1 model_output:A orphan_results=1"},
      {"an ai-title overrides a session-meta title",
       {meta_title("meta"), ai_title("ai")},
       "events=2 skipped=0 untimed=2 title=ai"},
      {"a session-meta title never overrides",
       {ai_title("first"), meta_title("meta"), ai_title("  last  ")},
       "events=3 skipped=0 untimed=3 title=last"},
      {"titles are clipped to 120 characters; blank ones are ignored",
       {ai_title(long_title), ai_title("   ")},
       "events=2 skipped=0 untimed=2 title=" + long_title.substr(0, 120)},
      {"an aiTitle that is present wins over the meta title even when blank",
       {R"({"type":"session-meta","aiTitle":" ","meta":{")" + std::string(kSessionTitleKey) +
        R"(":"meta"}})"},
       "events=1 skipped=0 untimed=1"},
      {"a title line that does not read is silent",
       {R"({"type":"ai-title","aiTitle":"ok"})", R"({"type":"ai-title","meta":"bad"})"},
       "events=2 skipped=0 untimed=2 title=ok"},
      {"with titles off none is read",
       {meta_title("meta"), ai_title("ai")},
       "events=2 skipped=0 untimed=2",
       false},
      {"a positional line counts but records no structure",
       {R"(["message","user",7,null,null,null,null,null,null,null,null])"},
       "events=1 skipped=0 untimed=0 span=7..7 | turn@7"},
      {"trailing text, invalid UTF-8 and form feeds inside a line are skipped",
       {R"({"type":"message"} x)", "{\"type\":\"\xFF\"}", "{}\f"},
       "events=0 skipped=3 untimed=0"},
  };
  return all;
}

std::filesystem::path write_lines(const test::TempDir& dir, const std::string& name,
                                  const std::vector<std::string>& lines) {
  // An earlier file of the same name is replaced, since the stream truncates on opening. This lets
  // the cases share one name.
  std::filesystem::path path = dir.path() / name;
  // Binary mode keeps the bytes as given, so line ends are not translated on Windows and the cases
  // control each carriage return themselves. The stream closes on return, so the caller reads a
  // complete file.
  std::ofstream f(path, std::ios::binary);
  for (const std::string& l : lines) f << l << "\n";
  return path;
}

TEST(WorkBuddyTranscript, LineCases) {
  test::TempDir dir;
  for (const Case& c : cases()) {
    auto parsed = parse_transcript(source_at(write_lines(dir, "s.jsonl", c.lines)), c.with_titles);
    ASSERT_TRUE(parsed) << c.name;
    // The case name is the only hint to the failing case, as all of them use the same file name.
    EXPECT_EQ(summary(*parsed), c.expected) << c.name;
  }
}

TEST(WorkBuddyTranscript, StructureOfOneUserMessage) {
  test::TempDir dir;
  auto parsed = parse_transcript(source_at(write_lines(dir, "s.jsonl", {prompt_at(5000)})), true);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->structure.kinds, std::set<std::string>{"event:message:user"});
  EXPECT_EQ(parsed->structure.fields.at("event:message:user"),
            (std::set<std::string>{"role", "timestamp", "type"}));

  // The items of a positional line have no field names, so there is nothing to record. The event
  // count shows that the line was read all the same.
  auto positional = parse_transcript(
      source_at(write_lines(dir, "p.jsonl",
                            {R"(["message","user",7,null,null,null,null,null,null,null,null])"})),
      true);
  ASSERT_TRUE(positional);
  EXPECT_EQ(positional->event_count, 1);
  EXPECT_EQ(positional->structure, model::Structure{});
}

TEST(WorkBuddyTranscript, SessionIdIsTheFileStem) {
  test::TempDir dir;
  const std::pair<const char*, const char*> names[] = {
      {"abc.def.jsonl", "abc.def"}, {".hidden", ".hidden"}, {"plain", "plain"}};
  // Only the last extension is removed, and a leading dot does not start one, so .hidden stays
  // whole.
  for (const auto& [file, id] : names) {
    auto parsed = parse_transcript(source_at(write_lines(dir, file, {})), true);
    ASSERT_TRUE(parsed) << file;
    const model::Session& s = parsed->sessions.at(0);
    EXPECT_EQ(s.session_id, id);
    // No usable line still gives one session, without times or turns.
    EXPECT_EQ(s.started_ms, std::nullopt);
    EXPECT_TRUE(s.turns.empty());
    EXPECT_EQ(parsed->first_event_ms, std::nullopt);
  }
}

TEST(WorkBuddyTranscript, AFileThatCannotBeReadIsAnIoErrorNamingTheFile) {
  test::TempDir dir;
  auto missing = parse_transcript(source_at(dir.path() / "deep" / "gone.jsonl"), true);
  ASSERT_FALSE(missing);
  // The message names the file without its folders.
  EXPECT_EQ(missing.error().display(),
            "io error on gone.jsonl: No such file or directory (os error 2)");
  std::filesystem::create_directory(dir.path() / "dir.jsonl");
  auto folder = parse_transcript(source_at(dir.path() / "dir.jsonl"), true);
  ASSERT_FALSE(folder);
  // A folder fails as an Io error too. Only its kind and detail are compared, not the system's
  // text.
  EXPECT_EQ(folder.error().kind(), model::CoreError::Kind::Io);
  EXPECT_EQ(folder.error().detail(), "dir.jsonl");
}

TEST(WorkBuddyTranscript, LinesOfSeveralMiB) {
  test::TempDir dir;
  // This text is 6 MiB, and the loop below adds 3 MiB of numbers, three bytes in each of 1048576
  // rounds.
  const std::string big_text(6 << 20, 'x');
  std::string numbers;
  for (int i = 0; i < (1 << 20); ++i) numbers += "12,";
  numbers += "3";
  // The usage comes after the 6 MiB text on its line, so it is found only if the whole line is
  // read. The unterminated line sits between the call and its result: it must be skipped alone,
  // without swallowing the next line or breaking the pair.
  std::vector<std::string> lines = {
      prompt_at(1000),
      R"({"type":"message","role":"assistant","timestamp":2000,"content":")" + big_text +
          R"(","providerData":{"model":"m","usage":{"inputTokens":7}}})",
      R"({"type":"function_call","timestamp":2500,"callId":"c","name":"Read","arguments":{"data":[)" +
          numbers + R"(]}})",
      "{\"type\":\"message\",\"content\":\"" + std::string(4 << 20, 'y'),  // broken, unterminated
      R"({"type":"function_call_result","timestamp":4000,"callId":"c","status":"completed"})",
  };
  auto parsed = parse_transcript(source_at(write_lines(dir, "big.jsonl", lines)), true);
  ASSERT_TRUE(parsed);
  // Five lines give four events and one skipped line.
  EXPECT_EQ(summary(*parsed),
            "events=4 skipped=1 untimed=0 span=1000..4000 | turn@1000 model_output "
            "model_output:Read tool_result:Read:completed");
  EXPECT_EQ(parsed->sessions.at(0).turns.at(0).usage.input_tokens, 7);
}

}  // namespace
}  // namespace kestrune::adapters::workbuddy

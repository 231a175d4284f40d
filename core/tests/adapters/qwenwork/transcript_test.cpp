/*
 * Checks how a JSONL transcript is turned into timeline events plus counters, hashes and a record
 * of the keys seen. read_transcript is tested on whole files, and read_transcript_line on single
 * lines that add to a Transcript passed in by the caller. Because that state accumulates from line
 * to line, the table test starts each case with a new Transcript, while the last two tests reuse
 * one on purpose. Bad lines are counted in the warnings and do not fail the read; a file that
 * cannot be opened does.
 */
#include "adapters/qwenwork/transcript.hpp"

#include <gtest/gtest.h>

#include "home_fixture.hpp"
#include "model/hash.hpp"

namespace kestrune::adapters::qwenwork {
namespace {
namespace fs = std::filesystem;
using model::StepKind;

// Leaves all other members at their defaults, so comparing whole events also proves that nothing
// unexpected was filled in.
TimelineEvent event(StepKind kind, int64_t at) {
  TimelineEvent e;
  e.kind = kind;
  e.at_ms = at;
  return e;
}

TEST(ReadTranscript, Fixture) {
  auto t = read_transcript(fs::path(KESTRUNE_FIXTURES) / "qwenwork/transcript.jsonl");
  ASSERT_TRUE(t) << t.error().display();
  EXPECT_EQ(t->session_id, "sess-1");
  // The working directory is kept only as a SHA-256 digest in this field, so the test hashes the
  // expected path.
  EXPECT_EQ(t->workspace_hash, model::sha256_hex("/work/proj"));
  EXPECT_EQ(t->event_count, 13u);
  EXPECT_EQ(t->first_event_ms, 1735787045000);
  EXPECT_EQ(t->last_event_ms, 1735787061000);

  model::Warnings w;
  w.skipped_lines =
      4;  // a broken line, a bad time, a repeated key, an assistant line without message
  w.events_without_timestamp = 2;
  // A record without a type is counted under the empty name, which also gives the bare "event:"
  // kind in the structure below.
  w.unknown_event_types = {{"", 1}, {"progress", 1}};
  EXPECT_EQ(t->warnings, w);

  std::vector<TimelineEvent> expected;
  expected.push_back(event(StepKind::UserPrompt, 1735787045000));
  auto calls = event(StepKind::ModelOutput, 1735787046500);
  calls.model = "qwen-max";
  // A call block without an id or a name is kept, with an empty id and the placeholder name, so
  // the number of calls stays right.
  calls.tool_calls = {{"c1", "Bash", false}, {"", "<unnamed>", false}};
  expected.push_back(calls);
  auto results = event(StepKind::ToolResult, 1735787048000);
  results.tool_results = {{"c1", true}};
  expected.push_back(results);
  auto failed = event(StepKind::ModelOutput, 1735787050000);
  failed.model = "qwen-max";
  failed.is_error = true;
  expected.push_back(failed);
  // The end of the turn has the same time as the output before it, since one assistant line can
  // yield both events.
  auto end = event(StepKind::TurnEnd, 1735787050000);
  end.end_text = "end_turn";
  expected.push_back(end);
  expected.push_back(event(StepKind::UserPrompt, 1735787060000));
  expected.push_back(event(StepKind::ModelOutput, 1735787061000));
  auto cut = event(StepKind::TurnEnd, 1735787061000);
  cut.end_text = "max_tokens";
  expected.push_back(cut);
  // Eight timeline events come out of the thirteen records counted above; the others add only to
  // the counters, ids or structure.
  EXPECT_EQ(t->events, expected);

  // The structure covers kinds that produce no timeline event too, such as system and progress.
  // Fields are the top-level keys seen for a kind; keys inside message are not listed.
  model::Structure s;
  s.kinds = {"event:", "event:assistant", "event:progress", "event:system", "event:user"};
  s.fields = {{"event:", {"timestamp"}},
              {"event:assistant", {"isApiErrorMessage", "message", "timestamp", "type"}},
              {"event:progress", {"timestamp", "type"}},
              {"event:system", {"cwd", "sessionId", "timestamp", "type"}},
              {"event:user", {"cwd", "isMeta", "message", "sessionId", "timestamp", "type"}}};
  EXPECT_EQ(t->structure, s);
}

// Builds a copy of the fixture in which each line starts with exactly one UTF-8 byte order mark,
// then expects the same result from both files.
TEST(ReadTranscript, ByteOrderMarksOnEveryLineChangeNothing) {
  kestrune::test::TempDir dir;
  const std::string plain = test::read_fixture("qwenwork/transcript.jsonl");
  std::string marked;
  size_t start = 0;
  // The bound is <= so that a file ending in a newline gets one more pass with an empty rest. The
  // marked copy then ends in a lone mark, which must count as a blank line and not as a broken
  // one.
  while (start <= plain.size()) {
    size_t nl = plain.find('\n', start);
    std::string_view line(plain.data() + start,
                          (nl == std::string::npos ? plain.size() : nl + 1) - start);
    // A mark already in the fixture is taken off first; otherwise that line would carry two.
    if (line.starts_with("\xEF\xBB\xBF")) line.remove_prefix(3);
    marked += "\xEF\xBB\xBF";
    marked += line;
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  test::write_file(dir.path() / "a.jsonl", plain);
  test::write_file(dir.path() / "b.jsonl", marked);
  auto a = read_transcript(dir.path() / "a.jsonl");
  auto b = read_transcript(dir.path() / "b.jsonl");
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->events, b->events);
  EXPECT_EQ(a->warnings, b->warnings);
  EXPECT_EQ(a->event_count, b->event_count);
  EXPECT_EQ(a->structure, b->structure);
}

// The message holds the file name without its folder, so the temporary path must not appear before
// the colon.
TEST(ReadTranscript, MissingFileNamesItOnly) {
  kestrune::test::TempDir dir;
  auto t = read_transcript(dir.path() / "gone.jsonl");
  ASSERT_FALSE(t);
  EXPECT_TRUE(t.error().display().starts_with("io error on gone.jsonl: ")) << t.error().display();
}

// One line at a time: what it adds to a fresh transcript.
struct LineCase {
  const char* name;
  std::string line;
  uint64_t events_read;  // event_count
  // Not exclusive with events_read: a user record with a null message is counted as read and as
  // skipped.
  uint64_t skipped;
  uint64_t without_time;
  // In order of creation. An assistant line that stops with end_turn or refusal gives ModelOutput
  // and then TurnEnd, while tool_use gives no TurnEnd because the turn goes on.
  std::vector<StepKind> kinds;
};

// Some rules are easy to miss in the rows. The text "TRUE" counts as a true isMeta and suppresses
// a prompt, but not tool results. A record may also be an array, which must have exactly seven
// elements: six and eight are rejected. A missing time is counted for a user record but not for a
// summary or system record.
TEST(ReadTranscriptLine, Table) {
  const LineCase cases[] = {
      {"blank", " \t\f\r\n", 0, 0, 0, {}},
      {"only a brace", "{", 0, 1, 0, {}},
      {"trailing letter", R"({"type":"system"} x)", 0, 1, 0, {}},
      {"trailing white space", "{\"type\":\"system\"} \t\r\n", 1, 0, 0, {}},
      {"not an object", "5", 0, 1, 0, {}},
      {"text of another type", R"({"type":5})", 0, 1, 0, {}},
      {"timestamp of another type", R"({"type":"user","timestamp":true})", 0, 1, 0, {}},
      {"null timestamp", R"({"type":"user","timestamp":null})", 1, 0, 1, {}},
      {"unknown keys are skipped",
       R"({"type":"user","timestamp":1,"x":[[{}]],"message":{}})",
       1,
       0,
       0,
       {StepKind::UserPrompt}},
      {"null message", R"({"type":"user","timestamp":1,"message":null})", 1, 1, 0, {}},
      {"content of another type",
       R"({"type":"user","timestamp":1,"message":{"content":5}})",
       0,
       1,
       0,
       {}},
      {"block of another type",
       R"({"type":"user","timestamp":1,"message":{"content":[5]}})",
       0,
       1,
       0,
       {}},
      {"null blocks are skipped",
       R"({"type":"user","timestamp":1,"message":{"content":[null,{"type":"text"}]}})",
       1,
       0,
       0,
       {StepKind::UserPrompt}},
      {"meta prompt",
       R"({"type":"user","isMeta":"TRUE","timestamp":1,"message":{"content":"x"}})",
       1,
       0,
       0,
       {}},
      {"text and results count as results",
       R"({"type":"user","isMeta":true,"timestamp":1,"message":{"content":[{"type":"text"},{"type":"tool_result","tool_use_id":"a"}]}})",
       1,
       0,
       0,
       {StepKind::ToolResult}},
      {"stop reason tool_use",
       R"({"type":"assistant","timestamp":1,"message":{"stop_reason":"tool_use"}})",
       1,
       0,
       0,
       {StepKind::ModelOutput}},
      {"stop reason refusal",
       R"({"type":"assistant","timestamp":1,"message":{"stop_reason":"refusal"}})",
       1,
       0,
       0,
       {StepKind::ModelOutput, StepKind::TurnEnd}},
      {"bookkeeping without time", R"({"type":"summary"})", 1, 0, 0, {}},
      {"positional, too short", R"(["user",1,false,false,null,null])", 0, 1, 0, {}},
      {"positional, too long", R"(["user",1,false,false,null,null,null,1])", 0, 1, 0, {}},
      {"positional message",
       R"(["assistant",1,null,null,null,null,["m","end_turn",[]]])",
       1,
       0,
       0,
       {StepKind::ModelOutput, StepKind::TurnEnd}},
      {"nested too deep",
       R"({"type":"user","x":)" + std::string(200, '[') + std::string(200, ']') + "}",
       0,
       1,
       0,
       {}},
      {"invalid UTF-8 in a text", "{\"type\":\"user\",\"cwd\":\"\xFF\"}", 0, 1, 0, {}},
  };
  for (const auto& c : cases) {
    Transcript t;
    read_transcript_line(c.line, t);
    EXPECT_EQ(t.event_count, c.events_read) << c.name;
    EXPECT_EQ(t.warnings.skipped_lines, c.skipped) << c.name;
    EXPECT_EQ(t.warnings.events_without_timestamp, c.without_time) << c.name;
    std::vector<StepKind> kinds;
    for (const auto& e : t.events) kinds.push_back(e.kind);
    EXPECT_EQ(kinds, c.kinds) << c.name;
  }
}

// A result block without tool_use_id adds no reference, yet the event itself must remain, because
// it still marks the time at which results came in.
TEST(ReadTranscriptLine, ResultsWithoutCallIdsStillMakeAnEvent) {
  Transcript t;
  read_transcript_line(
      R"({"type":"user","timestamp":1,"message":{"content":[{"type":"tool_result"}]}})", t);
  ASSERT_EQ(t.events.size(), 1u);
  EXPECT_EQ(t.events[0].kind, StepKind::ToolResult);
  EXPECT_TRUE(t.events[0].tool_results.empty());

  // An id that is present but empty does add a reference, and the number 0 is read as a false
  // is_error. The event lands at index 1 because t is reused.
  read_transcript_line(
      R"({"type":"user","timestamp":1,"message":{"content":[{"type":"tool_result","tool_use_id":"","is_error":0}]}})",
      t);
  EXPECT_EQ(t.events[1].tool_results, (std::vector<ToolResultRef>{{"", false}}));
}

// The first sessionId wins even when it is empty, and a line without a time can still supply it.
// The times are the minimum and maximum instead of the first and last read: 5 and then 2 seconds
// give 2000 and 5000.
TEST(ReadTranscriptLine, FirstIdsAndTimesWin) {
  Transcript t;
  read_transcript_line(R"({"type":"progress","sessionId":"","cwd":"/a"})", t);
  read_transcript_line(R"({"type":"user","sessionId":"s2","cwd":"/b","timestamp":5})", t);
  read_transcript_line(R"({"type":"assistant","timestamp":2})", t);
  EXPECT_EQ(t.session_id, "");
  EXPECT_EQ(t.workspace_hash, model::sha256_hex("/a"));
  EXPECT_EQ(t.first_event_ms, 2000);
  EXPECT_EQ(t.last_event_ms, 5000);
  EXPECT_EQ(t.warnings.skipped_lines, 2u);  // both without a message
  EXPECT_EQ(t.warnings.events_without_timestamp, 1u);
}

}  // namespace
}  // namespace kestrune::adapters::qwenwork

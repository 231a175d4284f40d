/*
 * Builds an agents.db from an SQL fixture next to one transcript, sess-a.jsonl, and checks what
 * parse_agents_db makes of the two together. Sessions come from the database, and their turns are
 * either transcript turns or database turns, depending on which covers a task. Each test alters
 * the fixture with extra SQL or a changed file and looks at the turns, the skip reason or the
 * error that follows. The last test goes through QwenWorkAdapter, which sends a source to the
 * database or the transcript parser.
 */
#include "adapters/qwenwork/database.hpp"

#include <gtest/gtest.h>

#include "adapters/qwenwork/adapter.hpp"
#include "home_fixture.hpp"
#include "model/hash.hpp"

namespace kestrune::adapters::qwenwork {
namespace {
namespace fs = std::filesystem;
using model::DurationSource;
using test::build_database;
using test::read_fixture;
using test::write_file;

class QwenDatabase : public test::QwenHome {
 protected:
  void SetUp() override {
    QwenHome::SetUp();
    write_file(projects() / "p/sess-a.jsonl", read_fixture("qwenwork/sess-a.jsonl"));
  }
  // The extra SQL is appended to the fixture's, so it can change or drop what the fixture has just
  // created.
  void build(std::string_view extra_sql = {}) {
    build_database(db(), read_fixture("qwenwork/agents.sql") + std::string(extra_sql));
  }
  model::Result<model::ParsedSource> parse(bool with_titles = true) {
    return parse_agents_db(db(), root(), with_titles);
  }
};

// The pointer goes into p.sessions and is valid only as long as p lives. Callers dereference it
// without a check, so the id has to exist in the fixture.
const model::Session* find(const model::ParsedSource& p, std::string_view id) {
  for (const auto& s : p.sessions)
    if (s.session_id == id) return &s;
  return nullptr;
}

TEST_F(QwenDatabase, SessionsAndTurns) {
  build();
  auto parsed = parse();
  ASSERT_TRUE(parsed) << parsed.error().display();
  const model::ParsedSource& p = *parsed;
  EXPECT_FALSE(p.skip_reason);
  EXPECT_EQ(p.event_count, 4 + 6);  // sub-chats and timed assistant messages, the stray one too
  EXPECT_EQ(p.warnings.inconsistent_reported_durations, 3u);
  // The event range is not the range of the sessions: sess-a itself starts earlier, at
  // 1700000000000, while this value equals the start of its transcript turn. The last value equals
  // the end of the only turn of sess-d.
  EXPECT_EQ(p.first_event_ms, 1700000101500);
  EXPECT_EQ(p.last_event_ms, 1700002520000);
  ASSERT_EQ(p.sessions.size(), 4u);
  EXPECT_EQ(p.sessions[0].session_id, "sess-a");  // by created_at, then id
  EXPECT_EQ(p.sessions[1].session_id, "sc-b");
  EXPECT_EQ(p.sessions[2].session_id, "sc-c");
  EXPECT_EQ(p.sessions[3].session_id, "sess-d");
  EXPECT_EQ(leftover_copies(), 0u);

  const model::Session& a = p.sessions[0];
  EXPECT_EQ(a.kind, model::SessionKind::Main);
  EXPECT_EQ(a.title, "Project chat");
  // The workspace is given as the hash of its path, not as the path itself.
  EXPECT_EQ(a.workspace_hash, model::sha256_hex("/work/proj"));
  EXPECT_EQ(a.context, (model::ContextUsage{12345.0, {}, {}, {}, {}, {}}));
  EXPECT_EQ(a.cost, 0.5);
  EXPECT_EQ(a.cost_unit, "CNY");
  EXPECT_EQ(a.started_ms, 1700000000000);
  EXPECT_EQ(a.ended_ms, 1700000600000);
  ASSERT_EQ(a.turns.size(), 2u);
  // The transcript's first turn covers the first task...
  const model::Turn& t0 = a.turns[0];
  EXPECT_EQ(t0.ordinal, 0);
  EXPECT_EQ(t0.started_ms, 1700000101500);
  EXPECT_EQ(t0.ended_ms, 1700000105000);
  EXPECT_EQ(t0.duration_source, DurationSource::Inferred);
  EXPECT_EQ(t0.measures.tool_call_count, 1);
  // Steps show where a turn came from: this transcript turn has three, while the database turn
  // after it has a step count but an empty list.
  EXPECT_EQ(t0.steps.size(), 3u);
  // ...and the database replaces its second.
  const model::Turn& t1 = a.turns[1];
  EXPECT_EQ(t1.ordinal, 1);
  EXPECT_EQ(t1.started_ms, 1700000300000);
  EXPECT_EQ(t1.ended_ms, 1700000320000);
  EXPECT_EQ(t1.duration_source, DurationSource::Inferred);
  EXPECT_EQ(t1.split, DurationSource::Missing);
  // The stored 100 ms do not fit the 20000 ms between start and end. The turn is therefore
  // inferred from its times, yet the stored value is still kept as reported.
  EXPECT_EQ(t1.reported_ms, 100);
  EXPECT_EQ(t1.end_reason, "success");
  EXPECT_EQ(t1.measures.step_count, 3);
  EXPECT_EQ(t1.measures.tool_call_count, 2);
  EXPECT_EQ(t1.measures.tool_fail_count, 1);
  // The numbers after the name are calls and failures first: Edit was called once and failed once,
  // which is the one failure counted above.
  EXPECT_EQ(t1.tool_stats.at("Edit"), (model::ToolStat{"Edit", 1, 1, 0}));
  EXPECT_EQ(t1.tool_stats.at("Read"), (model::ToolStat{"Read", 1, 0, 0}));
  ASSERT_EQ(t1.model_stats.size(), 1u);
  EXPECT_EQ(t1.model_stats.at("qwen-ctx").steps, 3);  // the context's model stands in
  EXPECT_TRUE(t1.steps.empty());

  const model::Session& b = p.sessions[1];
  std::string clipped;
  // Sixty times two characters are 120 characters but 360 bytes in UTF-8, so the title is cut by
  // characters and not by bytes.
  for (int i = 0; i < 60; ++i) clipped += "任务";
  EXPECT_EQ(b.title, clipped);  // 120 characters of 140
  EXPECT_FALSE(b.workspace_hash);
  EXPECT_FALSE(b.context);                 // total tokens 0
  EXPECT_EQ(b.started_ms, 1700001000000);  // lowered to its first turn
  EXPECT_EQ(b.ended_ms, 1700001100000);
  ASSERT_EQ(b.turns.size(), 2u);
  const model::Turn& estimated = b.turns[0];
  EXPECT_EQ(estimated.duration_source, DurationSource::Estimated);
  EXPECT_EQ(estimated.started_ms, 1700001000000);
  EXPECT_EQ(estimated.ended_ms, 1700001060000);
  EXPECT_EQ(estimated.end_reason, "error");
  // The three calls are one of Thinking and two of Bash. Thinking counts here even beside another
  // tool, unlike in the count used to compare with a transcript.
  EXPECT_EQ(estimated.measures.tool_call_count, 3);  // the window reaches back to the first message
  EXPECT_EQ(estimated.measures.tool_fail_count, 1);
  EXPECT_EQ(estimated.tool_stats.at("Thinking").calls, 1);
  EXPECT_EQ(estimated.tool_stats.at("Bash"), (model::ToolStat{"Bash", 2, 1, 0}));
  EXPECT_TRUE(estimated.model_stats.empty());
  const model::Turn& reported = b.turns[1];
  EXPECT_EQ(reported.duration_source, DurationSource::Reported);
  // The end of 1700001020 s is 1700001020000 ms, and 1500 ms before it lies the start.
  EXPECT_EQ(reported.started_ms, 1700001018500);  // " 1500 " and " 1700001020 " read as numbers
  EXPECT_EQ(reported.ended_ms, 1700001020000);
  EXPECT_EQ(reported.reported_ms, 1500);
  EXPECT_EQ(reported.measures.step_count, 0);
  // A turn with a known model gets an entry for it even when it has no steps, whereas the turn
  // before has no entry at all.
  EXPECT_EQ(reported.model_stats.at("qwen-max").steps, 0);

  const model::Session& c = p.sessions[2];
  EXPECT_FALSE(c.title);
  EXPECT_EQ(c.started_ms, 1700002000000);
  EXPECT_FALSE(c.ended_ms);
  EXPECT_TRUE(c.turns.empty());

  const model::Session& d = p.sessions[3];
  EXPECT_FALSE(d.context);
  ASSERT_EQ(d.turns.size(), 1u);
  EXPECT_EQ(d.turns[0].duration_source, DurationSource::Inferred);
  EXPECT_FALSE(d.turns[0].reported_ms);
  EXPECT_EQ(d.turns[0].started_ms, 1700002510000);
  EXPECT_EQ(d.turns[0].ended_ms, 1700002520000);
}

TEST_F(QwenDatabase, StructureHoldsEveryTableAndTheTranscripts) {
  build();
  auto p = parse().value();
  EXPECT_EQ(p.structure.fields.at("table:sub_chats"),
            (std::set<std::string>{"chat_id", "created_at", "ext", "id", "name", "session_id",
                                   "updated_at"}));
  // This table name holds a double quote and a DROP statement and must be handled as a mere name.
  // Its single column is found, and messages is still there below.
  EXPECT_EQ(p.structure.fields.at("table:x\"); DROP TABLE messages; --"),
            std::set<std::string>{"a"});
  EXPECT_TRUE(p.structure.kinds.contains("table:agent_trajectory_log"));
  EXPECT_TRUE(p.structure.kinds.contains("table:messages"));
  // Event kinds come from the transcripts, so one structure describes both the tables and the JSON
  // lines.
  EXPECT_TRUE(p.structure.kinds.contains("event:user"));
  EXPECT_TRUE(p.structure.fields.at("event:user").contains("sessionId"));
}

TEST_F(QwenDatabase, TitlesOff) {
  build();
  auto p = parse(false).value();
  for (const auto& s : p.sessions) EXPECT_FALSE(s.title) << s.session_id;
}

TEST_F(QwenDatabase, ToolCallsDecideWhetherTheTranscriptCovers) {
  // Without its Bash call the first task compares by its Thinking call
  // alone, which the transcript turn still covers.
  build(
      "UPDATE messages SET parts = '[{\"toolName\":\"Thinking\",\"toolCallId\":\"t\"}]'"
      " WHERE message_id = 'm-a2';");
  // The temporary result lives until the end of this statement, which is long enough for the
  // pointer that find returns.
  EXPECT_EQ(find(parse().value(), "sess-a")->turns.size(), 2u);
  // Two Bash calls are more than the transcript turn's one: the database turn
  // takes its place.
  build(
      "UPDATE messages SET parts = '[{\"toolName\":\"Bash\",\"toolCallId\":\"t\"},"
      "{\"toolName\":\"Bash\",\"toolCallId\":\"u\"}]' WHERE message_id = 'm-a2';");
  // Copies the session, because the parsed source it lies in is gone after this line.
  auto a = *find(parse().value(), "sess-a");
  ASSERT_EQ(a.turns.size(), 2u);
  // The number of turns is 2 in both cases, so it cannot tell which one was kept. The source and
  // the start can: the transcript's turn starts at 1700000101500 and is inferred.
  EXPECT_EQ(a.turns[0].duration_source, DurationSource::Reported);
  EXPECT_EQ(a.turns[0].started_ms, 1700000100000);
  EXPECT_EQ(a.turns[0].measures.tool_call_count, 2);
}

TEST_F(QwenDatabase, WithoutTrajectoryTableStepCountsAreZero) {
  build("DROP TABLE agent_trajectory_log;");
  auto p = parse().value();
  // The second turn is the one to look at, as it comes from the database; the first is the
  // transcript's and has its own steps.
  EXPECT_EQ(find(p, "sess-a")->turns[1].measures.step_count, 0);
  EXPECT_FALSE(p.structure.kinds.contains("table:agent_trajectory_log"));
}

TEST_F(QwenDatabase, WithoutPartsThereAreNoToolCounts) {
  build("ALTER TABLE messages DROP COLUMN parts;");
  // The column is optional: without it the parse succeeds and the turn stays, only with no tools.
  auto p = parse();
  ASSERT_TRUE(p) << p.error().display();
  const auto& turn = find(*p, "sess-a")->turns[1];
  EXPECT_EQ(turn.measures.tool_call_count, 0);
  EXPECT_TRUE(turn.tool_stats.empty());
}

TEST_F(QwenDatabase, MissingTablesGiveTheSkipReason) {
  // The absent messages table is a structure that is not recognised, not a failure: the result has
  // a value with a skip reason and no sessions. The tables that do exist are still described, down
  // to the unrelated one.
  build_database(db(),
                 "CREATE TABLE sub_chats (id TEXT, session_id TEXT); CREATE TABLE other (z);");
  auto p = parse().value();
  // The text says that the database has no messages table and that the structure of this version
  // is not known yet.
  EXPECT_EQ(p.skip_reason, "数据库里没有 messages 表，这个版本的结构还不认识");
  EXPECT_TRUE(p.sessions.empty());
  EXPECT_EQ(p.structure.fields.at("table:other"), std::set<std::string>{"z"});
  EXPECT_EQ(leftover_copies(), 0u);

  fs::remove(db());
  build_database(db(), "CREATE TABLE chats (id TEXT);");
  EXPECT_EQ(parse().value().skip_reason, "数据库里没有 sub_chats 表，这个版本的结构还不认识");
}

TEST_F(QwenDatabase, FailuresEndTheParse) {
  build();
  // The link has a transcript's name but leads nowhere. One transcript that cannot be opened fails
  // the whole parse instead of being left out.
  fs::create_symlink(projects() / "p/gone", projects() / "p/broken.jsonl");
  auto unreadable = parse();
  ASSERT_FALSE(unreadable);
  EXPECT_TRUE(unreadable.error().display().starts_with("io error on broken.jsonl: "));
  // Removed so that the next failure can come only from the database.
  fs::remove(projects() / "p/broken.jsonl");

  build("DROP TABLE chats;");
  auto no_chats = parse();
  ASSERT_FALSE(no_chats);
  // Unlike sub_chats or messages, an absent chats table is an error and not a skip reason.
  EXPECT_EQ(no_chats.error().kind(), model::CoreError::Kind::Database);
  EXPECT_EQ(leftover_copies(), 0u);

  fs::remove(db());
  auto missing = parse();
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().display().starts_with("io error on agents.db: "));
}

TEST_F(QwenDatabase, AdapterDispatchesByExtension) {
  build();
  QwenWorkAdapter adapter;
  auto sources = adapter.discover_sources(root());
  ASSERT_TRUE(sources);
  // The transcript of sess-a is covered: only the database is a source.
  ASSERT_EQ(sources->size(), 1u);
  // The same call serves both kinds of source; the file's extension picks the parser.
  auto from_db = adapter.parse_source(sources->at(0), root(), true);
  ASSERT_TRUE(from_db);
  EXPECT_EQ(from_db->sessions.size(), 4u);

  // Discovery leaves this transcript out, so the source is made by hand to reach the transcript
  // parser.
  auto transcript =
      make_discovered_source(projects() / "p/sess-a.jsonl", model::SessionKind::Main, std::nullopt);
  auto from_transcript = adapter.parse_source(*transcript, root(), true);
  ASSERT_TRUE(from_transcript);
  ASSERT_EQ(from_transcript->sessions.size(), 1u);
  const auto& s = from_transcript->sessions[0];
  EXPECT_EQ(s.session_id, "sess-a");
  // Without the database the session starts with the first event, 101500 ms later than the start
  // the database gives for the same session.
  EXPECT_EQ(s.started_ms, 1700000101500);
  EXPECT_EQ(s.ended_ms, 1700000302000);
  EXPECT_EQ(s.workspace_hash, model::sha256_hex("/work/proj"));
  EXPECT_EQ(s.turns.size(), 2u);
  EXPECT_EQ(from_transcript->event_count, 6);
  EXPECT_EQ(from_transcript->first_event_ms, 1700000101500);

  // A transcript that names no session is named by its file.
  write_file(projects() / "q/nameless.jsonl", "{\"type\":\"user\",\"timestamp\":1}\n");
  // The file name without its extension becomes the session id.
  auto nameless = make_discovered_source(projects() / "q/nameless.jsonl", model::SessionKind::Main,
                                         std::nullopt);
  EXPECT_EQ(adapter.parse_source(*nameless, root(), true).value().sessions.at(0).session_id,
            "nameless");

  // The folder that holds the database is watched, not the database file alone.
  EXPECT_EQ(adapter.watch_paths(root()),
            (std::vector<fs::path>{projects(), database_path(root()).parent_path()}));
  EXPECT_EQ(adapter.agent(), Agent::QwenWork);
  EXPECT_TRUE(adapter.session_titles(root()).empty());
}

}  // namespace
}  // namespace kestrune::adapters::qwenwork

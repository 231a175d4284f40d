/*
 * Tests the adapter that reads snapshot files below `coding/snapshot`, from finding them to
 * turning one into a session. The discovery tests build small folder trees and compare the paths
 * found; the snapshot tests pass JSON text straight to `parse_snapshot` with a stem that serves as
 * the fallback session id. The results keep two kinds of trouble apart: content that cannot be
 * used gives a parsed result with a skip reason, while a file that cannot be read gives an error.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "adapters/doubaowork/adapter.hpp"
#include "support/temp_dir.hpp"

namespace kestrune::adapters::doubaowork {
namespace {
namespace fs = std::filesystem;
using model::DurationSource;
using model::SessionKind;

void write_file(const fs::path& path, std::string_view content) {
  // Creates the parent folders first, as an output stream does not make them and would write
  // nothing.
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

std::vector<std::string> relative_paths(const std::vector<DiscoveredSource>& sources,
                                        const fs::path& base) {
  std::vector<std::string> out;
  for (const auto& s : sources) out.push_back(s.path.lexically_relative(base).string());
  return out;
}

TEST(DoubaoWorkDiscovery, DepthNamesAndLinks) {
  test::TempDir dir;
  // Depth counts the parts of the path below this folder, the file's own name included: a, 1, 2, 3
  // and deep5.json make 5.
  const fs::path snap = dir.path() / "coding/snapshot";
  write_file(snap / "b.json", "{}");
  write_file(snap / "a/1/2/3/deep5.json", "{}");    // depth 5: found
  write_file(snap / "a/1/2/3/4/deep6.json", "{}");  // depth 6: too deep
  write_file(snap / "snap.JSON", "{}");             // letter case matters
  write_file(snap / ".json", "{}");                 // a dot name has no extension
  write_file(snap / "notes.txt", "{}");
  fs::create_directories(snap / "folder.json");  // a folder is no source
  // A linked folder is not entered, whatever it holds.
  write_file(dir.path() / "elsewhere/linked.json", "{}");
  fs::create_directory_symlink(dir.path() / "elsewhere", snap / "link");
  // A link that is itself named as a snapshot counts by the file it names.
  fs::create_symlink(dir.path() / "elsewhere/linked.json", snap / "alias.json");
  fs::create_symlink(dir.path() / "gone.json", snap / "dangling.json");

  DoubaoWorkAdapter adapter;
  auto found = adapter.discover_sources(dir.path());
  ASSERT_TRUE(found);
  // The list is in path order, not in the order of creation. The linked folder's file is missing
  // under `link`, yet the same file is found through `alias.json`.
  EXPECT_EQ(relative_paths(*found, snap),
            (std::vector<std::string>{"a/1/2/3/deep5.json", "alias.json", "b.json"}));
  // Index 2 is `b.json`, whose content "{}" is two bytes long.
  EXPECT_EQ((*found)[2].byte_size, 2u);
  EXPECT_EQ((*found)[2].kind, SessionKind::Main);
  EXPECT_FALSE((*found)[2].parent_session_id);
}

TEST(DoubaoWorkDiscovery, NoSnapshotFolderIsNoSource) {
  test::TempDir dir;
  DoubaoWorkAdapter adapter;
  EXPECT_EQ(adapter.discover_sources(dir.path()).value(), std::vector<DiscoveredSource>{});
  // Now the name exists but is a regular file; that too gives an empty list and no error.
  write_file(dir.path() / "coding/snapshot", "a file, not a folder");
  EXPECT_EQ(adapter.discover_sources(dir.path()).value(), std::vector<DiscoveredSource>{});
}

TEST(DoubaoWorkDiscovery, UnreadableFolderIsSkipped) {
  // Permission bits do not stop root, who would list the locked folder and find its file.
  if (::geteuid() == 0) GTEST_SKIP() << "root reads every folder";
  test::TempDir dir;
  const fs::path snap = dir.path() / "coding/snapshot";
  write_file(snap / "locked/x.json", "{}");
  write_file(snap / "open/y.json", "{}");
  fs::permissions(snap / "locked", fs::perms::none);
  DoubaoWorkAdapter adapter;
  auto found = adapter.discover_sources(dir.path());
  // Given back before the assertion, which leaves the test when it fails, so that the temporary
  // folder can be emptied in either case.
  fs::permissions(snap / "locked", fs::perms::owner_all);
  ASSERT_TRUE(found);
  EXPECT_EQ(relative_paths(*found, snap), std::vector<std::string>{"open/y.json"});
}

TEST(DoubaoWorkSnapshot, ValidSnapshotIsOneSessionWithOneTurn) {
  // A full snapshot with some oddities: the end time is a string with a fraction, which is read as
  // a number and cut to 2500, one key is unknown, and one entry of `files` is null.
  auto out = parse_snapshot(
      R"({"execution":{"startedAtMs":1000,"endedAtMs":"2500.9","agentType":"sub_agent",
          "conversationId":"conv","executionKey":"ex-1","extra":[1]},
          "files":[{"path":"a","op":"edit"},null,{"size":3}],"version":2})",
      "stem");
  EXPECT_FALSE(out.skip_reason);
  EXPECT_EQ(out.event_count, 1);
  EXPECT_EQ(out.first_event_ms, 1000);
  EXPECT_EQ(out.last_event_ms, 2500);
  EXPECT_EQ(out.warnings, model::Warnings{});
  ASSERT_EQ(out.sessions.size(), 1u);
  const auto& s = out.sessions[0];
  EXPECT_EQ(s.session_id, "ex-1");
  EXPECT_EQ(s.kind, SessionKind::Subagent);
  EXPECT_EQ(s.parent_session_id, "conv");
  EXPECT_EQ(s.started_ms, 1000);
  EXPECT_EQ(s.ended_ms, 2500);
  // Each of these is optional, and one that is set would make the whole expression true.
  EXPECT_FALSE(s.workspace_hash || s.title || s.cost || s.context);
  ASSERT_EQ(s.turns.size(), 1u);
  model::Turn expected;
  expected.started_ms = 1000;
  expected.ended_ms = 2500;
  expected.duration_source = DurationSource::Inferred;
  expected.split = DurationSource::Missing;
  // Compares the whole turn, so a member not set above has to keep its default.
  EXPECT_EQ(s.turns[0], expected);

  model::Structure structure;
  structure.kinds = {"event:snapshot", "event:snapshot.execution", "event:snapshot.files"};
  structure.fields = {
      {"event:snapshot", {"execution", "files", "version"}},
      {"event:snapshot.execution",
       {"agentType", "conversationId", "endedAtMs", "executionKey", "extra", "startedAtMs"}},
      {"event:snapshot.files", {"op", "path", "size"}}};
  // Keys are gathered whether or not the parser uses them, as `extra` shows. The entries of
  // `files` are merged into one set: the first gives op and path, the third size, and the null
  // adds nothing.
  EXPECT_EQ(out.structure, structure);
}

TEST(DoubaoWorkSnapshot, SessionRules) {
  struct Case {
    const char* text;
    std::string session_id;
    SessionKind kind;
    std::optional<std::string> parent;
    int64_t started, ended;
  };
  // In order: an end of 500 before a start of 1000 is raised to 1000. An end of 1000.5 is cut to
  // 1000, and an empty key falls back to the stem. "Sub_Agent" in other letter case is no
  // subagent, and its conversation is not taken as parent. A subagent with an empty conversation
  // id has no parent. An execution given as an array is read by position, the fifth value being
  // the key; 1e300 is held at the largest integer, and the end, far below it, is raised to the
  // start.
  const Case cases[] = {
      {R"({"execution":{"startedAtMs":1000,"endedAtMs":500}})",
       "stem",
       SessionKind::Main,
       {},
       1000,
       1000},
      {R"({"execution":{"startedAtMs":1000,"endedAtMs":1000.5,"executionKey":""}})",
       "stem",
       SessionKind::Main,
       {},
       1000,
       1000},
      {R"({"execution":{"startedAtMs":1,"endedAtMs":2,"agentType":"Sub_Agent","conversationId":"c"}})",
       "stem",
       SessionKind::Main,
       {},
       1,
       2},
      {R"({"execution":{"startedAtMs":1,"endedAtMs":2,"agentType":"sub_agent","conversationId":""}})",
       "stem",
       SessionKind::Subagent,
       {},
       1,
       2},
      {R"({"execution":[1e300, -1e300, null, null, "k"]})",
       "k",
       SessionKind::Main,
       {},
       INT64_MAX,
       INT64_MAX},
  };
  // The text is printed with each check, as the cases have no names.
  for (const auto& c : cases) {
    auto out = parse_snapshot(c.text, "stem");
    ASSERT_EQ(out.sessions.size(), 1u) << c.text;
    const auto& s = out.sessions[0];
    EXPECT_EQ(s.session_id, c.session_id) << c.text;
    EXPECT_EQ(s.kind, c.kind) << c.text;
    EXPECT_EQ(s.parent_session_id, c.parent) << c.text;
    EXPECT_EQ(s.turns.at(0).started_ms, c.started) << c.text;
    EXPECT_EQ(s.turns.at(0).ended_ms, c.ended) << c.text;
  }
}

TEST(DoubaoWorkSnapshot, SkipReasons) {
  // Broken JSON yields nothing at all: no event, no structure and no session.
  auto bad = parse_snapshot("{\"execution\":", "s");
  ASSERT_TRUE(bad.skip_reason);
  EXPECT_TRUE(bad.skip_reason->starts_with("快照读不出来：")) << *bad.skip_reason;
  EXPECT_EQ(bad.event_count, 0);
  EXPECT_EQ(bad.structure, model::Structure{});
  EXPECT_TRUE(bad.sessions.empty());

  // A wrong type in one field refuses the whole snapshot, and the reason names the type that was
  // found.
  auto wrong_type = parse_snapshot(R"({"execution":{"agentType":5}})", "s");
  EXPECT_EQ(wrong_type.skip_reason, "快照读不出来：invalid type: integer `5`, expected a string");

  auto no_execution = parse_snapshot(R"({"files":[]})", "s");
  EXPECT_EQ(no_execution.skip_reason, "快照里没有执行记录");
  // This text did parse, so it counts as one event and its structure is kept although no session
  // comes of it.
  EXPECT_EQ(no_execution.event_count, 1);
  EXPECT_FALSE(no_execution.first_event_ms);
  EXPECT_EQ(no_execution.structure.kinds,
            (std::set<std::string>{"event:snapshot", "event:snapshot.files"}));
  // A null execution is treated like an absent one.
  EXPECT_EQ(parse_snapshot(R"({"execution":null})", "s").skip_reason, "快照里没有执行记录");

  // The end is absent, then the start, and then the start is a text that is no number. Both times
  // are needed, and none is made up from the other.
  for (const char* text : {R"({"execution":{"startedAtMs":1}})", R"({"execution":{"endedAtMs":1}})",
                           R"({"execution":{"startedAtMs":"soon","endedAtMs":2}})"}) {
    auto out = parse_snapshot(text, "s");
    EXPECT_EQ(out.skip_reason, "快照里没有起止时间") << text;
    EXPECT_TRUE(out.sessions.empty());
    EXPECT_TRUE(out.structure.kinds.contains("event:snapshot.execution"));
  }
}

TEST(DoubaoWorkAdapter, ParseSourceReadsTheFile) {
  test::TempDir dir;
  const fs::path file = dir.path() / "coding/snapshot/run-7.json";
  write_file(file, R"({"execution":{"startedAtMs":5,"endedAtMs":9}})");
  DoubaoWorkAdapter adapter;
  auto src = make_discovered_source(file, SessionKind::Main, std::nullopt).value();
  auto out = adapter.parse_source(src, dir.path(), true);
  ASSERT_TRUE(out);
  // The snapshot has no key of its own, so the id is the file's stem.
  EXPECT_EQ(out->sessions.at(0).session_id, "run-7");

  // The source was made while the file existed; removing it now plays a file that vanishes between
  // discovery and parsing.
  fs::remove(file);
  auto gone = adapter.parse_source(src, dir.path(), true);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().kind(), model::CoreError::Kind::Io);
  EXPECT_TRUE(gone.error().display().starts_with("io error on run-7.json: "))
      << gone.error().display();
}

TEST(DoubaoWorkAdapter, Answers) {
  DoubaoWorkAdapter adapter;
  EXPECT_EQ(adapter.agent(), Agent::DoubaoWork);
  EXPECT_TRUE(adapter.implemented());
  EXPECT_FALSE(adapter.app_version());
  // The path is built from the root alone, without a snapshot folder having to exist.
  EXPECT_EQ(adapter.watch_paths("/r"), std::vector<fs::path>{"/r/coding/snapshot"});
  EXPECT_TRUE(adapter.session_titles("/r").empty());
  EXPECT_TRUE(adapter.session_groups("/r").empty());
}

}  // namespace
}  // namespace kestrune::adapters::doubaowork

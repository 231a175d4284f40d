/*
 * Lays out transcripts and a database under a temporary home and checks which of them discovery
 * reports. A transcript whose session id appears in the sub_chats table is left out, because the
 * database source stands for it. That source carries the sizes and newest time of the transcripts
 * as well, so a change in a hidden transcript still shows. Reading the session id, listing the
 * project folders and deriving the database path are also tested by themselves.
 */
#include "adapters/qwenwork/discovery.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "home_fixture.hpp"

namespace kestrune::adapters::qwenwork {
namespace {
namespace fs = std::filesystem;
using test::build_database;
using test::write_file;

class QwenDiscovery : public test::QwenHome {
 protected:
  // Gives short labels in the order found, so the comparisons check the order too: transcripts by
  // path, then the database.
  std::vector<std::string> names(const std::vector<DiscoveredSource>& sources) const {
    std::vector<std::string> out;
    for (const auto& s : sources) {
      out.push_back(s.path == db() ? std::string("<db>")
                                   : s.path.lexically_relative(projects()).string());
    }
    return out;
  }
  // The argument is a run of whole SQL statements placed after the CREATE TABLE, not a list of
  // values.
  void sub_chats(std::string_view values) {
    build_database(db(),
                   "CREATE TABLE sub_chats (id TEXT, session_id TEXT);" + std::string(values));
  }
};

std::string session_line(std::string_view id) {
  return "{\"type\":\"user\",\"sessionId\":\"" + std::string(id) + "\"}\n";
}

// Sets access and modification time to a whole second. A failing ASSERT in here leaves only this
// helper, not the test that called it.
void set_mtime_s(const fs::path& path, int64_t seconds) {
  struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

TEST_F(QwenDiscovery, NothingThereIsNoSourceAndNoError) {
  EXPECT_EQ(discover_sources(root()).value(), std::vector<DiscoveredSource>{});
  // A plain file where the projects folder should be counts as nothing there, not as an error.
  write_file(projects(), "not a folder");
  EXPECT_EQ(discover_sources(root()).value(), std::vector<DiscoveredSource>{});
}

TEST_F(QwenDiscovery, TranscriptsLieExactlyTwoLevelsDown) {
  // Written before the files of "a", so the sorted result below does not simply repeat the order
  // of creation.
  write_file(projects() / "b/two.jsonl", "");
  write_file(projects() / "a/one.jsonl", "");
  write_file(projects() / "top.jsonl", "");             // directly in projects
  write_file(projects() / "a/deeper/three.jsonl", "");  // below a project
  write_file(projects() / "a/upper.JSONL", "");
  write_file(projects() / "a/.jsonl", "");
  write_file(projects() / "a/notes.json", "");
  // The listing goes by name and includes this folder; discovery looks at the type and drops it.
  fs::create_directories(projects() / "a/folder.jsonl");

  auto listed = list_project_transcripts(projects());
  ASSERT_TRUE(listed);
  EXPECT_EQ(*listed,
            (std::vector<fs::path>{projects() / "a/folder.jsonl", projects() / "a/one.jsonl",
                                   projects() / "b/two.jsonl"}));
  // A folder is listed but is no source.
  EXPECT_EQ(names(discover_sources(root()).value()),
            (std::vector<std::string>{"a/one.jsonl", "b/two.jsonl"}));
}

TEST_F(QwenDiscovery, CoveredTranscriptsGiveWayToTheDatabase) {
  std::string empty_ids;
  for (int i = 0; i < 50; ++i) empty_ids += "{\"sessionId\":\"\"}\n";
  std::string late_id;
  for (int i = 0; i < 50; ++i) late_id += "{}\n";
  write_file(projects() / "p/second-line.jsonl", "not json\n" + session_line("s1"));
  write_file(projects() / "p/empty-ids.jsonl", empty_ids + session_line("s1"));
  write_file(projects() / "p/line-51.jsonl", late_id + session_line("s1"));
  write_file(projects() / "p/other.jsonl", session_line("s9"));
  // A line that is not UTF-8 keeps the id after it from counting, whereas the line "not json" in
  // the first file is merely passed over.
  write_file(projects() / "p/not-utf8.jsonl", "\xFF\n" + session_line("s1"));
  // A NULL, an empty and a repeated session id are all accepted; of these rows only s1 covers a
  // transcript.
  sub_chats("INSERT INTO sub_chats VALUES ('a', 's1'), ('b', NULL), ('c', ''), ('d', 's1');");

  auto found = discover_sources(root());
  ASSERT_TRUE(found);
  EXPECT_EQ(names(*found), (std::vector<std::string>{"p/empty-ids.jsonl", "p/line-51.jsonl",
                                                     "p/not-utf8.jsonl", "p/other.jsonl", "<db>"}));
  EXPECT_EQ(leftover_copies(), 0u);
}

TEST_F(QwenDiscovery, SessionIdReading) {
  const fs::path t = dir_.path() / "t.jsonl";
  struct Case {
    std::string text;
    std::optional<std::string> id;
  };
  // The id must be a string at the top level of an object that fills its line. Other lines are
  // passed over, as the array and the number 5 are before "s2", and of two equal keys the last one
  // counts.
  const Case cases[] = {
      {session_line("s1"), "s1"},
      {"  \t{\"sessionId\":\"s1\"}  \r\n", "s1"},
      {"[\"sessionId\"]\n{\"sessionId\":5}\n{\"sessionId\":\"s2\"}", "s2"},
      {"{\"message\":{\"sessionId\":\"inner\"}}\n", std::nullopt},
      {"{\"sessionId\":\"a\",\"sessionId\":\"b\"}\n", "b"},
      {"{\"sessionId\":\"s1\"} trailing\n", std::nullopt},
      {"\xEF\xBB\xBF{\"sessionId\":\"s1\"}\n", "s1"},  // as the transcript reader sees it
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    write_file(t, c.text);
    EXPECT_EQ(read_transcript_session_id(t), c.id) << c.text;
  }
  // A file that cannot be opened gives the same empty answer as one without an id, so it counts as
  // not covered.
  EXPECT_EQ(read_transcript_session_id(dir_.path() / "missing.jsonl"), std::nullopt);
}

TEST_F(QwenDiscovery, DatabaseWithoutSubChatsCoversNothing) {
  write_file(projects() / "p/a.jsonl", session_line("s1"));
  // The database is still listed as a source, but with no sub_chats table it hides no transcript.
  build_database(db(), "CREATE TABLE messages (id TEXT);");
  EXPECT_EQ(names(discover_sources(root()).value()),
            (std::vector<std::string>{"p/a.jsonl", "<db>"}));
  EXPECT_EQ(load_sub_chat_session_ids(db()), std::set<std::string>{});
  EXPECT_EQ(load_sub_chat_session_ids(dir_.path() / "missing.db"), std::set<std::string>{});
  EXPECT_EQ(leftover_copies(), 0u);
}

TEST_F(QwenDiscovery, DatabaseSourceFoldsInEveryTranscript) {
  // 100 and 50 bytes; the first is covered.
  std::string first = "{\"sessionId\":\"s1\"}";
  // Pads with spaces, which JSON allows after the object, so the size is a round 100 bytes and the
  // id stays readable.
  first += std::string(99 - first.size(), ' ') + "\n";
  std::string second = "{\"sessionId\":\"s2\"}";
  second += std::string(49 - second.size(), ' ') + "\n";
  write_file(projects() / "p/a.jsonl", first);
  write_file(projects() / "p/b.jsonl", second);
  // Four pages of 1024 bytes, in rollback-journal mode so that the stray
  // journal beside it is never read as a log.
  build_database(db(),
                 "PRAGMA page_size = 1024; CREATE TABLE sub_chats (id TEXT, session_id TEXT);"
                 "CREATE TABLE x (a); CREATE TABLE y (a);"
                 "INSERT INTO sub_chats VALUES ('c1', 's1');");
  // One page for the schema and one for each of the three tables; the sums below rest on this
  // size.
  ASSERT_EQ(fs::file_size(db()), 4096u);
  write_file(fs::path(db().string() + "-wal"), std::string(1024, '\0'));
  set_mtime_s(db(), 1000);
  set_mtime_s(projects() / "p/a.jsonl", 900);
  set_mtime_s(projects() / "p/b.jsonl", 800);

  auto found = discover_sources(root());
  ASSERT_TRUE(found);
  ASSERT_EQ(names(*found), (std::vector<std::string>{"p/b.jsonl", "<db>"}));
  EXPECT_EQ((*found)[0].byte_size, 50u);
  const DiscoveredSource& source = (*found)[1];
  // 4096 for the database, 1024 for the journal, 100 and 50 for the transcripts. The second
  // transcript counts here although it is also a source of its own.
  EXPECT_EQ(source.byte_size, 5270u);
  // The newest of 1000, 900 and 800 s. The journal was written just now and its time was not set
  // back, so it adds its size but not its time.
  EXPECT_EQ(source.mtime_ms, 1000000);
  EXPECT_EQ(source.kind, model::SessionKind::Main);
  EXPECT_FALSE(source.parent_session_id);

  // Touching the covered transcript moves the database source, not the list.
  set_mtime_s(projects() / "p/a.jsonl", 2000);
  write_file(projects() / "p/a.jsonl", first + "\n");
  // Writing the extra byte moved the time to the present, so it has to be set again.
  set_mtime_s(projects() / "p/a.jsonl", 2000);
  found = discover_sources(root());
  ASSERT_EQ(names(*found), (std::vector<std::string>{"p/b.jsonl", "<db>"}));
  EXPECT_EQ((*found)[1].byte_size, 5271u);
  // The transcript's 2000 s are now later than the database's 1000 s.
  EXPECT_EQ((*found)[1].mtime_ms, 2000000);

  // Without its journal the database counts alone.
  fs::remove(fs::path(db().string() + "-wal"));
  EXPECT_EQ(discover_sources(root()).value()[1].byte_size, 4096u + 101u + 50u);
}

TEST_F(QwenDiscovery, UnlistableProjectFolderFailsDiscovery) {
  if (::geteuid() == 0) GTEST_SKIP() << "root lists every folder";
  write_file(projects() / "locked/a.jsonl", "");
  // Without the read permission the folder can be entered but not listed.
  fs::permissions(projects() / "locked", fs::perms::owner_write | fs::perms::owner_exec);
  auto found = discover_sources(root());
  // Restored before the assertion, which would otherwise leave the folder locked when it fails.
  fs::permissions(projects() / "locked", fs::perms::owner_all);
  ASSERT_FALSE(found);
  EXPECT_TRUE(found.error().display().starts_with("io error on locked: "))
      << found.error().display();
}

// The root's last component is replaced by the fixed path below its parent, with or without a
// trailing slash. A root without a parent name, such as "qwen" or "/", gives a path relative to
// the current folder.
TEST(QwenPaths, DatabaseIsFoundFromTheRootsParent) {
  EXPECT_EQ(database_path("/h/.qwenworkcn"),
            fs::path("/h/Library/Application Support/QwenWorkCN/data/agents.db"));
  EXPECT_EQ(database_path("/h/.qwenworkcn/"),
            fs::path("/h/Library/Application Support/QwenWorkCN/data/agents.db"));
  EXPECT_EQ(database_path("qwen"),
            fs::path("./Library/Application Support/QwenWorkCN/data/agents.db"));
  EXPECT_EQ(database_path("/"),
            fs::path("./Library/Application Support/QwenWorkCN/data/agents.db"));
  EXPECT_EQ(data_folder("/h/r"), fs::path("/h/Library/Application Support/QwenWorkCN/data"));
}

}  // namespace
}  // namespace kestrune::adapters::qwenwork

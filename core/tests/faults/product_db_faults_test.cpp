// The products' own SQLite databases as a scan may find them: overwritten with
// noise, cut short by a crash or a full disk, or in the middle of a write by
// the running product. We read them only through copies, so the product's file
// and its pending write are never disturbed, and a database that does not read
// costs that one source, never the transcripts beside it.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <set>

#include "adapters/workbuddy/discovery.hpp"
#include "adapters/workbuddy/fixture_home.hpp"
#include "adapters/workbuddy/titles_groups.hpp"
#include "fault_home.hpp"

namespace kestrune::faults {
namespace {

constexpr size_t kPage = 4096;

// Replaces a database with noise of the same size.
void overwrite_with_noise(const fs::path& db) {
  write_file(db, random_bytes(std::max<size_t>(fs::file_size(db), 2 * kPage), 9));
}

// Cuts a database in the middle of a page in its first half, as a crash
// during a copy or a full disk leaves it.
void truncate_mid_page(const fs::path& db) {
  const size_t pages = fs::file_size(db) / kPage;
  ASSERT_GE(pages, 3u);
  fs::resize_file(db, (pages / 2) * kPage + kPage / 2);
}

struct Damage {
  const char* name;
  std::function<void(const fs::path&)> apply;
  // The SQLite library's text for what it finds.
  const char* error;
};

const Damage kDamages[] = {
    {"Noise", overwrite_with_noise, "file is not a database"},
    {"TruncatedMidPage", truncate_mid_page, "database disk image is malformed"},
};

class DamagedQwenDatabase : public FaultHome, public ::testing::WithParamInterface<Damage> {};

// Seen by the user: the database is one failure labelled "agents" with the
// library's text; the transcript that it would have covered is stored on its
// own, and no copy of the database is left behind.
TEST_P(DamagedQwenDatabase, CostsTheDatabaseOnly) {
  write_file(projects() / "p/sess-a.jsonl", read_fixture("qwenwork/sess-a.jsonl"));
  build_database(db(), read_fixture("qwenwork/agents.sql"));
  GetParam().apply(db());
  db::Connection cache = open();

  auto report = scan(cache, model::Agent::QwenWork);
  EXPECT_TRUE(report.root_found);
  EXPECT_EQ(report.discovered, 2u);
  EXPECT_EQ(report.parsed, 1u);
  ASSERT_EQ(report.failures.size(), 1u);
  EXPECT_EQ(report.failures[0].label, "agents");
  EXPECT_EQ(report.failures[0].error, std::string("database error: ") + GetParam().error);
  EXPECT_EQ(column(cache, "SELECT session_id FROM sessions"), std::vector<std::string>{"sess-a"});
  EXPECT_EQ(leftover_copies(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Damages, DamagedQwenDatabase, ::testing::ValuesIn(kDamages),
                         [](const auto& info) { return std::string(info.param.name); });

class DamagedWorkBuddyDatabase : public ::testing::TestWithParam<Damage> {};

// workbuddy.db only adds titles, groups and the deleted set to the
// transcripts: damaged, it gives none of them, and every transcript is listed.
TEST_P(DamagedWorkBuddyDatabase, GivesNoTitlesGroupsOrDeletions) {
  adapters::workbuddy::test::WorkBuddyHome home;
  auto names = [&] {
    std::set<std::string> out;
    auto found = adapters::workbuddy::discover_sessions(home.root());
    EXPECT_TRUE(found) << found.error().display();
    for (const auto& s : found.value_or(std::vector<adapters::DiscoveredSource>{}))
      out.insert(fs::relative(s.path, home.projects()).string());
    return out;
  };
  std::set<std::string> intact = names();
  ASSERT_FALSE(adapters::workbuddy::session_titles(home.root()).empty());
  ASSERT_FALSE(intact.contains("alpha/s-deleted.jsonl"));

  GetParam().apply(home.db());
  EXPECT_TRUE(adapters::workbuddy::session_titles(home.root()).empty());
  EXPECT_TRUE(adapters::workbuddy::session_groups(home.root()).empty());
  std::set<std::string> damaged = names();
  EXPECT_TRUE(std::ranges::includes(damaged, intact));
  EXPECT_TRUE(damaged.contains("alpha/s-deleted.jsonl"));
  EXPECT_TRUE(home.no_copies_left());
}

INSTANTIATE_TEST_SUITE_P(Damages, DamagedWorkBuddyDatabase, ::testing::ValuesIn(kDamages),
                         [](const auto& info) { return std::string(info.param.name); });

// The product holds its write lock with a transaction not yet committed. In
// WAL mode a tiny page cache makes it spill the pending pages into its log,
// which our copy takes along; in rollback mode they stay in its memory.
struct PendingWrite {
  const char* name;
  const char* journal_mode;
};

class LockedQwenDatabase : public FaultHome, public ::testing::WithParamInterface<PendingWrite> {};

// Seen by the user: a scan with no failure that shows what the product had
// committed; the product's own commit then succeeds, and once its log is
// folded into the file the next scan shows the new session too.
TEST_P(LockedQwenDatabase, ReadsTheCommittedStateWithoutDisturbingTheWriter) {
  build_database(db(), read_fixture("qwenwork/agents.sql"));
  fs::create_directories(root());
  std::vector<std::string> committed;
  {
    auto other = store::open_cache(dir_.path() / "before/kestrune.db");
    ASSERT_TRUE(other);
    auto before = scan(*other, model::Agent::QwenWork);
    ASSERT_TRUE(before.failures.empty()) << before.failures[0].error;
    committed = column(*other, "SELECT session_id FROM sessions ORDER BY session_id");
  }
  ASSERT_FALSE(committed.empty());

  std::optional<db::Connection> product;
  {
    auto opened = db::Connection::open(db());
    ASSERT_TRUE(opened);
    product.emplace(std::move(*opened));
  }
  ASSERT_TRUE(product->execute_batch(std::string("PRAGMA journal_mode = ") +
                                     GetParam().journal_mode + "; PRAGMA cache_size = 1;"));
  ASSERT_TRUE(product->execute_batch(
      "BEGIN IMMEDIATE;"
      "INSERT INTO sub_chats VALUES ('sc-pending', 'pending', NULL, 'p', 1700009000, 1700009100,"
      " NULL);"
      "INSERT INTO messages (message_id, sub_chat_id, sequence, role, metadata)"
      " WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2000)"
      " SELECT 'm' || i, 'sc-pending', i, 'user', '{}' FROM n;"));

  db::Connection cache = open();
  auto during = scan(cache, model::Agent::QwenWork);
  EXPECT_EQ(during.parsed, 1u);
  EXPECT_TRUE(during.failures.empty()) << during.failures[0].error;
  EXPECT_EQ(column(cache, "SELECT session_id FROM sessions ORDER BY session_id"), committed);
  EXPECT_EQ(leftover_copies(), 0u);

  EXPECT_TRUE(product->execute_batch("COMMIT;"));
  product.reset();

  auto after = scan(cache, model::Agent::QwenWork);
  EXPECT_EQ(after.parsed, 1u);
  EXPECT_TRUE(after.failures.empty());
  auto sessions = column(cache, "SELECT session_id FROM sessions ORDER BY session_id");
  EXPECT_NE(std::ranges::find(sessions, "pending"), sessions.end());
}

INSTANTIATE_TEST_SUITE_P(Modes, LockedQwenDatabase,
                         ::testing::Values(PendingWrite{"Wal", "WAL"},
                                           PendingWrite{"Rollback", "DELETE"}),
                         [](const auto& info) { return std::string(info.param.name); });

class LockedWorkBuddyDatabase : public ::testing::TestWithParam<PendingWrite> {};

// The same for workbuddy.db: the titles and the deleted set are those committed.
TEST_P(LockedWorkBuddyDatabase, ReadsTheCommittedTitlesAndDeletions) {
  adapters::workbuddy::test::WorkBuddyHome home;
  const auto titles = adapters::workbuddy::session_titles(home.root());
  ASSERT_EQ(titles.at("s-main"), "Plan");

  auto product = db::Connection::open(home.db());
  ASSERT_TRUE(product);
  ASSERT_TRUE(product->execute_batch(std::string("PRAGMA journal_mode = ") +
                                     GetParam().journal_mode + "; PRAGMA cache_size = 1;"));
  ASSERT_TRUE(product->execute_batch(
      "BEGIN IMMEDIATE;"
      "UPDATE sessions SET custom_title = 'Pending' WHERE id = 's-main';"
      "UPDATE sessions SET deleted_at = 1 WHERE id = 's-beta';"
      "INSERT INTO spaces WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n"
      " WHERE i < 500) SELECT 'x' || i, hex(randomblob(200)) FROM n;"));

  EXPECT_EQ(adapters::workbuddy::session_titles(home.root()), titles);
  auto found = adapters::workbuddy::discover_sessions(home.root());
  ASSERT_TRUE(found);
  EXPECT_TRUE(std::ranges::any_of(*found, [](const auto& s) { return s.path.stem() == "s-beta"; }));
  EXPECT_TRUE(product->execute_batch("COMMIT;"));
  EXPECT_EQ(adapters::workbuddy::session_titles(home.root()).at("s-main"), "Pending");
  EXPECT_TRUE(home.no_copies_left());
}

INSTANTIATE_TEST_SUITE_P(Modes, LockedWorkBuddyDatabase,
                         ::testing::Values(PendingWrite{"Wal", "WAL"},
                                           PendingWrite{"Rollback", "DELETE"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kestrune::faults

// Our own cache as a crash, another program or a full disk may leave it. A
// cache that does not open is refused with its reason and left as it was, so
// that nothing the user had is overwritten; a write that fails leaves every
// file's earlier rows, and the next scan after the fault completes.

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>

#include "fault_home.hpp"
#include "platform/paths.hpp"

namespace kestrune::faults {
namespace {

constexpr size_t kPage = 4096;

std::string open_failure(const fs::path& path, std::string_view reason) {
  return fmt::format("本地数据库打不开（{}）：{}", platform::path_text(path), reason);
}

// A user prompt and an answer per turn, `turns` turns of QwenWorkCN transcript.
std::string transcript(std::string_view session_id, int turns) {
  std::string out;
  for (int i = 0; i < turns; ++i) {
    int64_t at = 1700000000000 + int64_t{i} * 10000;
    out += fmt::format(
        R"({{"type":"user","sessionId":"{}","timestamp":{},"message":{{"content":"task {}"}}}})"
        "\n",
        session_id, at, i);
    out += fmt::format(
        R"({{"type":"assistant","timestamp":{},"message":{{"model":"qwen-max","stop_reason":"end_turn","content":[{{"type":"tool_use","id":"c{}","name":"Bash"}}]}}}})"
        "\n",
        at + 5000, i);
  }
  return out;
}

// Seen by the user: the set-up shows "本地数据库打不开（<path>）：database error:
// file is not a database" and starts all the same; the file is not touched.
TEST_F(FaultHome, CacheThatIsNotADatabaseIsRefusedAndLeftAsItWas) {
  std::string text;
  for (int i = 0; i < 500; ++i) text += "these are the user's notes, not a database\n";
  write_file(cache_path(), text);

  auto refused = store::open_cache(cache_path());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(),
            open_failure(cache_path(), "database error: file is not a database"));
  EXPECT_EQ(read_file(cache_path()), text);
  EXPECT_FALSE(fs::exists(cache_path().string() + "-wal"));

  // The program goes on: another cache opens and scans in the same process.
  write_file(projects() / "p/s-1.jsonl", transcript("s-1", 1));
  auto other = store::open_cache(dir_.path() / "other/kestrune.db");
  ASSERT_TRUE(other) << other.error().display();
  EXPECT_EQ(scan(*other, model::Agent::QwenWork).parsed, 1u);
}

// A crash or a full disk while the file was copied or restored cut it short:
// its header promises pages that are not there.
TEST_F(FaultHome, CacheTruncatedMidPageIsRefusedAndLeftAsItWas) {
  write_file(projects() / "p/s-1.jsonl", transcript("s-1", 200));
  {
    db::Connection cache = open();
    auto report = scan(cache, model::Agent::QwenWork);
    ASSERT_EQ(report.parsed, 1u);
  }
  const size_t pages = fs::file_size(cache_path()) / kPage;
  ASSERT_GE(pages, 10u);
  fs::resize_file(cache_path(), (pages / 2) * kPage + kPage / 2);
  const std::string cut = read_file(cache_path());

  auto refused = store::open_cache(cache_path());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(),
            open_failure(cache_path(), "database error: database disk image is malformed"));
  EXPECT_EQ(read_file(cache_path()), cut);
}

// A tmpfs of its own for the cache, so that the disk can be filled without
// touching anyone else's; unmounted whatever the test does.
class SmallFileSystem {
 public:
  SmallFileSystem(const fs::path& at, size_t bytes) : at_(at) {
    fs::create_directories(at);
    std::string options = fmt::format("size={}", bytes);
    if (::mount("kestrune-test", at.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0)
      mounted_ = true;
    else
      error_ = std::strerror(errno);
  }
  ~SmallFileSystem() {
    if (mounted_ && ::umount2(at_.c_str(), 0) != 0) ::umount2(at_.c_str(), MNT_DETACH);
  }
  SmallFileSystem(const SmallFileSystem&) = delete;
  SmallFileSystem& operator=(const SmallFileSystem&) = delete;
  bool mounted() const { return mounted_; }
  const std::string& error() const { return error_; }

 private:
  fs::path at_;
  bool mounted_ = false;
  std::string error_;
};

// Writes until the file system refuses, and returns the filler's path.
fs::path fill(const fs::path& folder) {
  fs::path filler = folder / "filler";
  std::ofstream out(filler, std::ios::binary);
  const std::string block(kPage, 'f');
  while (out.write(block.data(), block.size())) out.flush();
  return filler;
}

// Seen by the user: with the disk full, the scan's report holds one failure
// "<scan>" with "database error: database or disk is full" and the file keeps
// the rows of its earlier scan; once space is freed, the next scan stores the
// file without a failure.
TEST_F(FaultHome, CacheOnAFullFileSystem) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a tmpfs needs root";
  const fs::path disk = dir_.path() / "disk";
  SmallFileSystem small(disk, 4u << 20);
  if (!small.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here: " << small.error();
  const fs::path at = disk / "kestrune.db";

  fs::path path = projects() / "p/s-1.jsonl";
  write_file(path, transcript("s-1", 2));
  auto cache = store::open_cache(at);
  ASSERT_TRUE(cache) << cache.error().display();
  auto first = scan(*cache, model::Agent::QwenWork);
  ASSERT_EQ(first.parsed, 1u);
  ASSERT_TRUE(first.failures.empty());

  // More than the log the first scan left (its space is used again without
  // growing the file) can hold.
  write_file(path, transcript("s-1", 2000));
  fs::path filler = fill(disk);
  auto full = scan(*cache, model::Agent::QwenWork);
  EXPECT_EQ(full.parsed, 0u);
  ASSERT_EQ(full.failures.size(), 1u);
  EXPECT_EQ(full.failures[0].label, "<scan>");
  EXPECT_EQ(full.failures[0].error, "database error: database or disk is full");
  EXPECT_EQ(count(*cache, "turns"), 2);
  EXPECT_EQ(count(*cache, "sessions"), 1);
  EXPECT_EQ(column(*cache, "PRAGMA integrity_check"), std::vector<std::string>{"ok"});

  fs::remove(filler);
  auto freed = scan(*cache, model::Agent::QwenWork);
  EXPECT_EQ(freed.parsed, 1u);
  EXPECT_TRUE(freed.failures.empty()) << freed.failures[0].error;
  EXPECT_EQ(count(*cache, "turns"), 2000);
  EXPECT_EQ(count(*cache, "sessions"), 1);
  EXPECT_EQ(column(*cache, "PRAGMA integrity_check"), std::vector<std::string>{"ok"});
}

}  // namespace
}  // namespace kestrune::faults

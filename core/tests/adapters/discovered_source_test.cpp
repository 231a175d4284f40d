#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "adapters/adapter.hpp"
#include "support/temp_dir.hpp"

namespace kestrune::adapters {
namespace {

TEST(MakeDiscoveredSource, RegularFilesOnly) {
  test::TempDir dir;
  auto file = dir.path() / "s.jsonl";
  std::ofstream(file) << "12345";
  auto src = make_discovered_source(file, model::SessionKind::Subagent, "parent");
  ASSERT_TRUE(src);
  EXPECT_EQ(src->byte_size, 5u);
  EXPECT_EQ(src->kind, model::SessionKind::Subagent);
  EXPECT_EQ(src->parent_session_id, "parent");
  EXPECT_GT(src->mtime_ms, 0);

  std::filesystem::create_symlink(file, dir.path() / "link.jsonl");
  EXPECT_TRUE(make_discovered_source(dir.path() / "link.jsonl", model::SessionKind::Main, {}));
  std::filesystem::create_symlink(dir.path() / "gone", dir.path() / "dangling.jsonl");
  EXPECT_FALSE(make_discovered_source(dir.path() / "dangling.jsonl", model::SessionKind::Main, {}));
  EXPECT_FALSE(make_discovered_source(dir.path(), model::SessionKind::Main, {}));
  EXPECT_FALSE(make_discovered_source(dir.path() / "missing", model::SessionKind::Main, {}));
}

}  // namespace
}  // namespace kestrune::adapters

/*
 * Tests the two helpers that turn paths into sources: `make_discovered_source`, which accepts a
 * path only if it leads to a regular file, and `sort_by_path`, which must give the same order as a
 * stable sort with the path type's own comparison.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <vector>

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
  // A link counts by what it leads to: one to a file is accepted, a dangling one is not.
  EXPECT_TRUE(make_discovered_source(dir.path() / "link.jsonl", model::SessionKind::Main, {}));
  std::filesystem::create_symlink(dir.path() / "gone", dir.path() / "dangling.jsonl");
  EXPECT_FALSE(make_discovered_source(dir.path() / "dangling.jsonl", model::SessionKind::Main, {}));
  EXPECT_FALSE(make_discovered_source(dir.path(), model::SessionKind::Main, {}));
  EXPECT_FALSE(make_discovered_source(dir.path() / "missing", model::SessionKind::Main, {}));
}

// The order of path's own comparison, on names where a comparison of the
// texts would differ from it: a separator against a smaller byte, a prefix,
// bytes past 0x7f, and equal paths.
TEST(SortByPath, OrdersAsPathComparison) {
  // As text, "a-b/c.jsonl" comes before "a/b.jsonl", because "-" is 0x2d and "/" is 0x2f. As
  // paths, the element "a" is compared with "a-b" and, being its prefix, comes first.
  std::vector<std::string> texts{"/h/p/a-b/c.jsonl",
                                 "/h/p/a/b.jsonl",
                                 "/h/p/a/b/subagents/x.jsonl",
                                 "/h/p/a.jsonl",
                                 "/h/p/a b.jsonl",
                                 "/h/p/a!/z.jsonl",
                                 "/h/p/\xc3\xa9/s.jsonl",
                                 "/h/p/z.jsonl",
                                 "/h/p/a/b.jsonl",
                                 "/h/q.jsonl",
                                 "/h/p-/a.jsonl",
                                 "/h/p/a/b/c.jsonl"};
  std::vector<DiscoveredSource> sources;
  // Each source carries its index as text, which tells the two equal paths at 1 and 8 apart.
  for (size_t i = 0; i < texts.size(); ++i)
    sources.push_back({texts[i], std::to_string(i), 0, 0, model::SessionKind::Main});
  std::vector<DiscoveredSource> expected = sources;
  // Stable, so that 1 stays before 8 and `sort_by_path` is held to the same.
  std::stable_sort(
      expected.begin(), expected.end(),
      [](const DiscoveredSource& a, const DiscoveredSource& b) { return a.path < b.path; });
  sort_by_path(sources);
  EXPECT_EQ(sources, expected);
}

}  // namespace
}  // namespace kestrune::adapters

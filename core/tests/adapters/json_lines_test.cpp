/*
 * Writes exact bytes to files in a temporary folder and reads them back through JsonLineReader,
 * comparing whole lines with their line endings. Small inputs go through a table of cases, while
 * lines of several MiB are checked one by one together with the memory the reader still holds. The
 * last test covers the two moments of failure: open() for a missing file and next() for a folder.
 */
#include "adapters/json_lines.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"

namespace kestrune::adapters {
namespace {

std::filesystem::path write_file(const test::TempDir& dir, const std::string& name,
                                 const std::string& bytes) {
  std::filesystem::path path = dir.path() / name;
  std::ofstream(path, std::ios::binary) << bytes;
  return path;
}

std::vector<std::string> read_all(const std::filesystem::path& path) {
  auto reader = JsonLineReader::open(path);
  EXPECT_TRUE(reader);
  std::vector<std::string> lines;
  while (true) {
    // The result has two layers: the outer one is empty on a read error, the inner one at the end
    // of the file. Both end the loop, so an error fails the expectation once and does not spin.
    auto line = reader->next();
    EXPECT_TRUE(line);
    if (!line || !*line) break;
    lines.emplace_back(**line);
  }
  return lines;
}

struct Case {
  const char* name;
  std::string bytes;
  std::vector<std::string> lines;
};

TEST(JsonLineReader, Cases) {
  // One mark is dropped per line: a mark before a bare line feed leaves a blank line, which is
  // skipped, and of two marks before "c" the second stays.
  const std::string bom = "\xEF\xBB\xBF";
  const Case cases[] = {
      {"empty file", "", {}},
      {"last line without a line feed", "a\nb", {"a\n", "b"}},
      {"blank lines of the five blank characters are skipped",
       "\n \t\f\r\n\r\n{}\n   \n",
       {"{}\n"}},
      {"a vertical tab is not blank", "\v\n", {"\v\n"}},
      {"a byte-order mark is dropped on every line",
       bom + "a\n" + bom + "b\r\n" + bom + "\n" + bom + bom + "c",
       {"a\n", "b\r\n", bom + "c"}},
      {"bytes are not checked as text", "\xFF\xFE\n", {"\xFF\xFE\n"}},
  };
  test::TempDir dir;
  for (const Case& c : cases) {
    EXPECT_EQ(read_all(write_file(dir, "t.jsonl", c.bytes)), c.lines) << c.name;
  }
}

TEST(JsonLineReader, LinesAcrossReadBuffersAndOfManyMiB) {
  test::TempDir dir;
  const size_t k = JsonLineReader::kReadSize;
  std::vector<std::string> lines = {
      std::string(k - 1, 'a') + "\n",  // ends exactly at the buffer's end
      std::string(10, 'b') + "\n",      std::string(3 * k + 17, 'c') + "\n",
      std::string(5 << 20, 'd') + "\n", std::string(4 << 20, 'e') + "\n",
      std::string(5 << 20, 'f') + "\n", "small\n",
      std::string(6 << 20, 'g'),
  };
  std::string bytes;
  for (const auto& l : lines) bytes += l;
  auto path = write_file(dir, "big.jsonl", bytes);

  auto reader = JsonLineReader::open(path);
  ASSERT_TRUE(reader);
  size_t longest = 0;
  for (const std::string& expected : lines) {
    auto line = reader->next();
    ASSERT_TRUE(line && *line);
    ASSERT_EQ(**line, expected);
    // One line at a time: never the sum of the lines read, and a short line
    // gives the memory back.
    longest = std::max(longest, expected.size());
    // The maximum is a running one, so after a long line the bound stays wide; it fails a reader
    // whose memory grows with the sum of the lines.
    EXPECT_LE(reader->held_bytes(), 2 * longest + 2 * k) << expected.size();
    if (expected == "small\n") {
      // This line follows one of 5 MiB, so a buffer kept at its old size would fail here.
      EXPECT_LE(reader->held_bytes(), 2 * k);
    }
  }
  auto end = reader->next();
  ASSERT_TRUE(end);
  EXPECT_FALSE(*end);
}

TEST(JsonLineReader, ErrorsNameTheFileOnly) {
  test::TempDir dir;
  auto missing = JsonLineReader::open(dir.path() / "sub" / "gone.jsonl");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().display(),
            "io error on gone.jsonl: No such file or directory (os error 2)");

  std::filesystem::create_directory(dir.path() / "folder.jsonl");
  auto folder = JsonLineReader::open(dir.path() / "folder.jsonl");
  // Opening a folder succeeds; the error comes with the first read.
  ASSERT_TRUE(folder);
  auto line = folder->next();
  ASSERT_FALSE(line);
  EXPECT_EQ(line.error().display(), "io error on folder.jsonl: Is a directory (os error 21)");
}

}  // namespace
}  // namespace kestrune::adapters

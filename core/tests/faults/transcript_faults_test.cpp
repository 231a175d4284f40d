// Transcripts as a product leaves them while it runs, crashes or changes
// format. Whatever the bytes, a read never fails and never stops: a line it
// cannot use is one more warning, and the file's other lines are stored.

#include <gtest/gtest.h>

#include <string>

#include "adapters/json_lines.hpp"
#include "fault_home.hpp"

namespace kestrune::faults {
namespace {

using adapters::JsonLineReader;

struct ProductFile {
  Product product;
  const char* fixture;
  // What the product writes next: the rest of the line it was cut in.
  const char* rest;
  uint64_t events_before;
  size_t turns;
};

class CutTranscript : public FaultHome, public ::testing::WithParamInterface<ProductFile> {};

// The product was stopped, or is still writing, in the middle of its last line.
// Seen by the user: the scan stores the file with its complete lines, one
// skipped line and no failure; once the product completes the line, the next
// scan parses the file again and the warning is gone.
TEST_P(CutTranscript, ScanStoresTheCompleteLinesAndTheRestNextTime) {
  const ProductFile& c = GetParam();
  fs::path path = transcript_path(c.product, "cut-1.jsonl");
  write_file(path, read_fixture(c.fixture));
  db::Connection cache = open();
  const std::string events = "SELECT CAST(event_count AS TEXT) FROM sources";

  auto first = scan(cache, product_agent(c.product));
  EXPECT_EQ(first.discovered, 1u);
  EXPECT_EQ(first.parsed, 1u);
  EXPECT_TRUE(first.failures.empty());
  EXPECT_EQ(stored_warnings(cache, "cut-1").skipped_lines, 1u);
  EXPECT_EQ(count(cache, "turns"), static_cast<int64_t>(c.turns));
  EXPECT_EQ(column(cache, events), std::vector<std::string>{std::to_string(c.events_before)});

  append_file(path, c.rest);
  auto second = scan(cache, product_agent(c.product));
  EXPECT_EQ(second.parsed, 1u);
  EXPECT_TRUE(second.failures.empty());
  EXPECT_EQ(stored_warnings(cache, "cut-1").skipped_lines, 0u);
  EXPECT_EQ(count(cache, "turns"), static_cast<int64_t>(c.turns));
  EXPECT_EQ(column(cache, events), std::vector<std::string>{std::to_string(c.events_before + 1)});
}

INSTANTIATE_TEST_SUITE_P(
    Products, CutTranscript,
    ::testing::Values(ProductFile{Product::WorkBuddy, "faults/workbuddy-cut.jsonl",
                                  "ge\":{\"inputTokens\":1}}}\n", 4, 2},
                      ProductFile{Product::QwenWork, "faults/qwenwork-cut.jsonl",
                                  "son\":\"end_turn\",\"content\":\"ok\"}}\n", 3, 2}),
    [](const auto& info) { return std::string(product_name(info.param.product)); });

// The line reader of both products reads the file as it stands when each read
// reaches it: a line the product completes meanwhile comes out whole, and
// lines appended after the end was met wait for the next scan.
TEST_F(FaultHome, LineReaderFollowsAFileThatGrowsWhileItIsRead) {
  fs::path path = dir_.path() / "growing.jsonl";
  write_file(path, "{\"a\":1}\n{\"b\":");
  auto reader = JsonLineReader::open(path);
  ASSERT_TRUE(reader);
  auto line = reader->next();
  ASSERT_TRUE(line && *line);
  EXPECT_EQ(**line, "{\"a\":1}\n");

  append_file(path, "2}\n");
  line = reader->next();
  ASSERT_TRUE(line && *line);
  EXPECT_EQ(**line, "{\"b\":2}\n");

  append_file(path, "{\"c\":3}\n");
  line = reader->next();
  ASSERT_TRUE(line && *line);
  EXPECT_EQ(**line, "{\"c\":3}\n");

  line = reader->next();
  ASSERT_TRUE(line);
  EXPECT_FALSE(*line);
  append_file(path, "{\"d\":4}\n");
  line = reader->next();
  ASSERT_TRUE(line);
  EXPECT_FALSE(*line);
}

// Delegates to QwenWorkCN's adapter, but the product appends a turn to the
// transcript after discovery took its size and before the parse reads it.
class GrowingQwen final : public adapters::SourceAdapter {
 public:
  explicit GrowingQwen(std::vector<std::string> appends) : appends_(std::move(appends)) {}
  const adapters::SourceAdapter& real = adapters::adapter_for(model::Agent::QwenWork);
  model::Agent agent() const override { return real.agent(); }
  bool implemented() const override { return true; }
  std::optional<fs::path> root_dir() const override { return real.root_dir(); }
  std::vector<fs::path> watch_paths(const fs::path& root) const override {
    return real.watch_paths(root);
  }
  model::Result<std::vector<adapters::DiscoveredSource>> discover_sources(
      const fs::path& root) const override {
    return real.discover_sources(root);
  }
  model::Result<model::ParsedSource> parse_source(const adapters::DiscoveredSource& source,
                                                  const fs::path& root,
                                                  bool with_titles) const override {
    if (next_ < appends_.size()) append_file(source.path, appends_[next_++]);
    return real.parse_source(source, root, with_titles);
  }

 private:
  std::vector<std::string> appends_;
  mutable size_t next_ = 0;
};

// Seen by the user: each scan stores what the file held when it was read, with
// no failure; as the size stored is the one discovery saw, the next scan
// parses the file again, and the turns are never doubled.
TEST_F(FaultHome, ScanOfATranscriptThatGrowsWhileItIsParsed) {
  fs::path path = projects() / "p/grow-1.jsonl";
  write_file(path,
             "{\"type\":\"user\",\"sessionId\":\"grow-1\",\"timestamp\":1700000000000,"
             "\"message\":{\"content\":\"one\"}}\n");
  auto turn = [](int second) {
    return "{\"type\":\"user\",\"timestamp\":17000000" + std::to_string(second) +
           "000,\"message\":{\"content\":\"more\"}}\n";
  };
  GrowingQwen growing({turn(10), turn(20)});
  const auto& reg = adapters::registry();
  adapters::AdapterTable table{reg[0], &growing, reg[2]};
  db::Connection cache = open();

  auto first = scan(cache, model::Agent::QwenWork, table);
  EXPECT_EQ(first.parsed, 1u);
  EXPECT_TRUE(first.failures.empty());
  EXPECT_EQ(count(cache, "turns"), 2);

  auto second = scan(cache, model::Agent::QwenWork, table);
  EXPECT_EQ(second.parsed, 1u);
  EXPECT_EQ(second.unchanged, 0u);
  EXPECT_EQ(count(cache, "turns"), 3);

  auto third = scan(cache, model::Agent::QwenWork, table);
  EXPECT_EQ(third.parsed, 1u);
  EXPECT_EQ(count(cache, "turns"), 3);
  EXPECT_EQ(count(cache, "sessions"), 1);

  auto settled = scan(cache, model::Agent::QwenWork, table);
  EXPECT_EQ(settled.parsed, 0u);
  EXPECT_EQ(settled.unchanged, 1u);
}

struct Utf8Case {
  Product product;
  const char* fixture;
  uint64_t events;
  uint64_t skipped;
};

class InvalidUtf8 : public FaultHome, public ::testing::WithParamInterface<Utf8Case> {};

// Bytes that are not UTF-8 in a value or a key, a surrogate encoded as bytes,
// and an escaped surrogate without its pair: each such line is skipped whole
// (a text that is not UTF-8 never reaches the cache), the others are read.
// Seen by the user: the session and its turn, no failure, `skipped_lines` 4.
TEST_P(InvalidUtf8, SkipsEachLineThatIsNotUtf8) {
  const Utf8Case& c = GetParam();
  fs::path path = dir_.path() / "utf8.jsonl";
  write_file(path, read_fixture(c.fixture));
  auto parsed = parse_product_transcript(c.product, path);
  ASSERT_TRUE(parsed) << parsed.error().display();
  EXPECT_EQ(parsed->event_count, c.events);
  EXPECT_EQ(all_warnings(*parsed).skipped_lines, c.skipped);
  EXPECT_EQ(turn_count(*parsed), 1u);
  ASSERT_EQ(parsed->sessions.size(), 1u);
  EXPECT_FALSE(parsed->sessions[0].workspace_hash);
}

INSTANTIATE_TEST_SUITE_P(
    Products, InvalidUtf8,
    ::testing::Values(Utf8Case{Product::WorkBuddy, "faults/workbuddy-utf8.jsonl", 2, 4},
                      Utf8Case{Product::QwenWork, "faults/qwenwork-utf8.jsonl", 2, 4}),
    [](const auto& info) { return std::string(product_name(info.param.product)); });

// Seen by the user: a snapshot that is not UTF-8 is that one file's failure,
// labelled with its stem; the other snapshot is stored.
TEST_F(FaultHome, ScanOfASnapshotThatIsNotUtf8) {
  write_file(snapshots() / "bad.json", read_fixture("faults/doubaowork-utf8.json"));
  write_file(snapshots() / "good.json",
             R"({"execution":{"startedAtMs":1000,"endedAtMs":2000,"executionKey":"good"}})");
  db::Connection cache = open();
  auto report = scan(cache, model::Agent::DoubaoWork);
  EXPECT_EQ(report.discovered, 2u);
  EXPECT_EQ(report.parsed, 1u);
  ASSERT_EQ(report.failures.size(), 1u);
  EXPECT_EQ(report.failures[0].label, "bad");
  EXPECT_EQ(report.failures[0].error, "快照读不出来：The input is not valid UTF-8");
  EXPECT_EQ(column(cache, "SELECT session_id FROM sessions"), std::vector<std::string>{"good"});
}

constexpr size_t k64MiB = 64u << 20;

struct HugeLineCase {
  Product product;
  // A line around "%s", which becomes 64 MiB of text.
  const char* before;
  const char* around;
  const char* after;
};

class HugeLine : public FaultHome, public ::testing::WithParamInterface<HugeLineCase> {};

// One line of 64 MiB between two ordinary ones is read like any other line;
// the same line cut before its end costs that line only. Seen by the user: the
// session with its turn, no failure; `skipped_lines` 0, then 1.
TEST_P(HugeLine, ReadsA64MiBLineAndCountsItWhenCut) {
  const HugeLineCase& c = GetParam();
  std::string around = c.around;
  size_t hole = around.find("%s");
  std::string huge = around.substr(0, hole);
  huge.append(k64MiB, 'x');
  huge += around.substr(hole + 2);
  ASSERT_GT(huge.size(), k64MiB);

  fs::path path = dir_.path() / "huge.jsonl";
  write_file(path, std::string(c.before) + huge + "\n" + c.after);
  auto whole = parse_product_transcript(c.product, path);
  ASSERT_TRUE(whole) << whole.error().display();
  EXPECT_EQ(whole->event_count, 3u);
  EXPECT_EQ(all_warnings(*whole).skipped_lines, 0u);
  EXPECT_EQ(turn_count(*whole), 1u);

  huge.resize(huge.size() - 8);
  write_file(path, std::string(c.before) + huge + "\n" + c.after);
  auto cut = parse_product_transcript(c.product, path);
  ASSERT_TRUE(cut) << cut.error().display();
  EXPECT_EQ(cut->event_count, 2u);
  EXPECT_EQ(all_warnings(*cut).skipped_lines, 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Products, HugeLine,
    ::testing::Values(HugeLineCase{Product::WorkBuddy,
                                   "{\"type\":\"message\",\"role\":\"user\",\"timestamp\":1}\n",
                                   "{\"type\":\"message\",\"role\":\"assistant\",\"timestamp\":2,"
                                   "\"content\":\"%s\",\"providerData\":{\"model\":\"m\"}}",
                                   "{\"type\":\"acp-terminal-state\",\"timestamp\":3}\n"},
                      HugeLineCase{
                          Product::QwenWork,
                          "{\"type\":\"user\",\"timestamp\":1700000000000,\"message\":{\"content\":"
                          "\"go\"}}\n",
                          "{\"type\":\"assistant\",\"timestamp\":1700000001000,\"message\":{"
                          "\"content\":[{\"type\":\"text\",\"text\":\"%s\"}]}}",
                          "{\"type\":\"assistant\",\"timestamp\":1700000002000,\"message\":{"
                          "\"stop_reason\":\"end_turn\"}}\n"}),
    [](const auto& info) { return std::string(product_name(info.param.product)); });

// `depth` arrays inside one another.
std::string nested(size_t depth) {
  return std::string(depth, '[') + std::string(depth, ']');
}

struct NestingCase {
  Product product;
  const char* head;  // a record that ends in a key, before the nested value
  const char* tail;
};

class DeepNesting : public FaultHome, public ::testing::WithParamInterface<NestingCase> {};

// The line's own object counts as the first level: 128 levels in all are read,
// 129 are refused, and a million never reach the stack. Seen by the user: the
// session with no failure and `skipped_lines` 2.
TEST_P(DeepNesting, ReadsTo128LevelsAndSkipsDeeperLines) {
  const NestingCase& c = GetParam();
  fs::path path = dir_.path() / "deep.jsonl";
  std::string text;
  for (size_t depth : {127u, 128u, 1'000'000u})
    text += std::string(c.head) + nested(depth) + c.tail + "\n";
  write_file(path, text);
  auto parsed = parse_product_transcript(c.product, path);
  ASSERT_TRUE(parsed) << parsed.error().display();
  EXPECT_EQ(parsed->event_count, 1u);
  EXPECT_EQ(all_warnings(*parsed).skipped_lines, 2u);
}

INSTANTIATE_TEST_SUITE_P(
    Products, DeepNesting,
    ::testing::Values(NestingCase{Product::WorkBuddy,
                                  "{\"type\":\"message\",\"role\":\"user\",\"timestamp\":1,\"x\":",
                                  "}"},
                      NestingCase{Product::QwenWork,
                                  "{\"type\":\"user\",\"timestamp\":1,\"message\":{\"content\":"
                                  "\"go\"},\"x\":",
                                  "}"}),
    [](const auto& info) { return std::string(product_name(info.param.product)); });

// Seen by the user: a snapshot nested too deep is its file's failure with the
// reader's reason; one at the limit is stored.
TEST_F(FaultHome, ScanOfASnapshotNestedTooDeep) {
  auto snapshot = [](size_t depth) {
    return "{\"execution\":{\"startedAtMs\":1,\"endedAtMs\":2},\"x\":" + nested(depth) + "}";
  };
  write_file(snapshots() / "deep.json", snapshot(128));
  write_file(snapshots() / "limit.json", snapshot(127));
  db::Connection cache = open();
  auto report = scan(cache, model::Agent::DoubaoWork);
  EXPECT_EQ(report.parsed, 1u);
  ASSERT_EQ(report.failures.size(), 1u);
  EXPECT_EQ(report.failures[0].label, "deep");
  EXPECT_EQ(report.failures[0].error,
            "快照读不出来：The JSON document was too deep (too many nested objects and arrays)");
  EXPECT_EQ(column(cache, "SELECT session_id FROM sessions"), std::vector<std::string>{"limit"});
}

}  // namespace
}  // namespace kestrune::faults

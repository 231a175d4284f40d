/*
 * Pins down the model's value types: their text forms, token sums, hashes, JSON and merging. Many
 * expectations are exact strings, so key order, number form and digests are fixed here, and a
 * change to the written form shows up as a failure. The readers also get malformed input, for
 * which they must return an error or no value. The tests share no fixture and do not depend on
 * their order.
 */
#include <gtest/gtest.h>

#include <iterator>
#include <limits>
#include <thread>

#include "model/enums.hpp"
#include "model/hash.hpp"
#include "model/json_forms.hpp"
#include "model/structure.hpp"
#include "model/turn_measures.hpp"

namespace kestrune::model {
namespace {

TEST(Enums, TextsRoundTripAndAgentIgnoresAsciiCase) {
  for (Agent a : kAllAgents) EXPECT_EQ(agent_from_text(to_text(a)), a);
  EXPECT_EQ(agent_from_text("DoubaoWork"), Agent::DoubaoWork);
  EXPECT_EQ(agent_from_text("WORKBUDDY"), Agent::WorkBuddy);
  // Letter case is folded, but blanks are not trimmed: the trailing one makes the name unknown.
  EXPECT_EQ(agent_from_text("workbuddy "), std::nullopt);
  // The case folding of agents does not extend to duration sources: the capital R gives no value.
  EXPECT_EQ(duration_source_from_text("Reported"), std::nullopt);
  EXPECT_EQ(duration_source_from_text("inferred"), DurationSource::Inferred);
  EXPECT_EQ(to_text(DurationSource::Estimated), "estimated");
  EXPECT_EQ(step_kind_from_text("context_snapshot"), StepKind::ContextSnapshot);
  EXPECT_EQ(bucket_from_text("Model"), std::nullopt);
  EXPECT_EQ(session_kind_from_text("subagent"), SessionKind::Subagent);
  EXPECT_EQ(unknown_value_error("kind"), "column kind holds a value this build does not know");
}

// Each total stays absent until a turn has it, a present zero counts, and the
// values add in the order the turns come (1e17 + 1 + 1 loses both ones).
TEST(TokenTotals, AddsEachTotalOnItsOwnInTurnOrder) {
  constexpr std::optional<double> none;
  // input, output, cached, reasoning
  TokenTotals sum;
  add_tokens(sum, {});
  EXPECT_EQ(sum, TokenTotals{});
  add_tokens(sum, {1e17, none, none, 0.0});
  add_tokens(sum, {1.0, none, 2.5, none});
  add_tokens(sum, {1.0, none, none, none});
  // Doubles near 1e17 are 16 apart, so each added 1 rounds away. No turn had an output count, so
  // it stays absent, while the reasoning count of 0.0 was present and is kept as zero.
  EXPECT_EQ(sum, (TokenTotals{1e17, none, 2.5, 0.0}));
  Usage u;
  u.input_tokens = 3;
  u.output_tokens = 4;
  u.cached_tokens = 5;
  u.reasoning_tokens = 6;
  u.cost = 7;
  // The four counts are taken over field by field; the cost of 7 appears nowhere in the totals.
  EXPECT_EQ(tokens_of(u), (TokenTotals{3.0, 4.0, 5.0, 6.0}));
}

TEST(ShortHash, KnownDigests) {
  // The short form is the first 16 hex digits of the full digest, as the two results for "abc"
  // show.
  EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c14");
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea");
  // The bytes are hashed as given, so paths that differ only in letter case get different hashes.
  EXPECT_NE(sha256_hex("/Home/A"), sha256_hex("/home/a"));
  EXPECT_EQ(sha256_full_hex("abc"),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // Each thread reuses one digest context: nothing of a long text is left in
  // it for the next, on any thread.
  EXPECT_EQ(sha256_hex(std::string(100'000, 'x')), sha256_hex(std::string(100'000, 'x')));
  std::vector<std::string> on_threads(4);
  std::vector<std::thread> threads;
  // The result vector has its full size before the first thread starts, and each thread writes its
  // own element, so nothing moves and no lock is needed. The results are read after the joins.
  for (size_t i = 0; i < on_threads.size(); ++i)
    threads.emplace_back([&on_threads, i] {
      (void)sha256_hex(std::string(1000 + i, 'y'));
      on_threads[i] = sha256_hex("abc");
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(on_threads, std::vector<std::string>(4, "ba7816bf8f01cfea"));
  EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c14");
}

TEST(ShortHash, StreamedPiecesGiveTheWholeDigest) {
  std::string bytes(200'000, '\0');
  // The cast keeps the low byte of i * 7. As 7 is odd, the pattern runs through all 256 byte
  // values, zero included.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7);
  Sha256Stream stream;
  // 200,000 bytes make three pieces of 65,536 and a last one of 3,392, which substr shortens by
  // itself.
  for (size_t at = 0; at < bytes.size(); at += 65'536)
    stream.update(std::string_view(bytes).substr(at, 65'536));
  // An empty piece must not change the digest; a stream that gets no piece at all gives the digest
  // of the empty text.
  stream.update("");
  EXPECT_EQ(stream.finish_hex(), sha256_full_hex(bytes));
  EXPECT_EQ(Sha256Stream().finish_hex(), sha256_full_hex(""));
}

TEST(ContextUsageJson, WritesAllKeysShortestFormAndNulls) {
  ContextUsage c;
  c.total_tokens = 5000;
  // A whole number keeps its ".0", and absent values are written as null instead of being left
  // out.
  EXPECT_EQ(context_usage_to_json(c),
            R"({"total_tokens":5000.0,"system_prompt_tokens":null,"conversation_tokens":null,)"
            R"("tools_tokens":null,"mcp_tokens":null,"skills_tokens":null})");
  c.system_prompt_tokens = 0.1;
  // JSON has no form for infinity or NaN. Both are written as null and read back as absent, so the
  // round trip does not keep them.
  c.tools_tokens = std::numeric_limits<double>::infinity();
  c.mcp_tokens = std::numeric_limits<double>::quiet_NaN();
  auto text = context_usage_to_json(c);
  EXPECT_NE(text.find(R"("system_prompt_tokens":0.1,)"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("tools_tokens":null,"mcp_tokens":null)"), std::string::npos) << text;
  auto back = context_usage_from_json(text);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->total_tokens, 5000);
  EXPECT_EQ(back->system_prompt_tokens, 0.1);
  EXPECT_EQ(back->tools_tokens, std::nullopt);
}

// The text is written directly; it must stay the dump of the context's value.
TEST(ContextUsageJson, TheTextIsTheDumpOfTheValue) {
  const double inf = std::numeric_limits<double>::infinity();
  const std::optional<double> values[] = {std::nullopt,
                                          0.0,
                                          -0.0,
                                          5000.0,
                                          0.1,
                                          1e16,
                                          1e21,
                                          1.5e-7,
                                          -2.5,
                                          9007199254740993.0,
                                          inf,
                                          -inf,
                                          std::numeric_limits<double>::quiet_NaN()};
  const size_t n = std::size(values);
  // The 13 values give 169 rounds. i % n and i / n pair each total with each system prompt value,
  // and the other fields take shifted picks from the same table.
  for (size_t i = 0; i < n * n; ++i) {
    ContextUsage c;
    c.total_tokens = values[i % n];
    c.system_prompt_tokens = values[i / n];
    c.conversation_tokens = values[(i + 1) % n];
    c.tools_tokens = values[(i + 3) % n];
    c.mcp_tokens = values[(i / n + 5) % n];
    c.skills_tokens = values[(i + 7) % n];
    EXPECT_EQ(context_usage_to_json(c), json::dump(context_usage_value(c))) << i;
  }
}

TEST(WarningsJson, WritesMapFirstOnlyWhenNotEmpty) {
  EXPECT_EQ(warnings_to_json({}),
            R"({"skipped_lines":0,"events_without_timestamp":0,"orphan_tool_results":0,)"
            R"("orphan_model_events":0,"out_of_order_events":0,"duplicate_usage_records":0,)"
            R"("inconsistent_reported_durations":0})");
  Warnings w;
  // The map is ordered, so "a" is written before "b" although it is given second. An empty map is
  // left out, while the counters are written even when zero.
  w.unknown_event_types = {{"b", 2}, {"a", 1}};
  w.skipped_lines = 3;
  EXPECT_EQ(
      warnings_to_json(w),
      R"({"unknown_event_types":{"a":1,"b":2},"skipped_lines":3,"events_without_timestamp":0,)"
      R"("orphan_tool_results":0,"orphan_model_events":0,"out_of_order_events":0,)"
      R"("duplicate_usage_records":0,"inconsistent_reported_durations":0})");
  auto back = warnings_from_json(warnings_to_json(w));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, w);
}

TEST(WarningsJson, ReadingTable) {
  struct Case {
    const char* text;
    bool ok;
    uint64_t skipped;
    std::map<std::string, uint64_t> unknown;
  };
  // A repeated field is an error, but a repeated key inside the map keeps its last value, here 5.
  // Unknown fields are skipped. An array is read by position, the map first and skipped_lines
  // second; missing places keep their defaults, but nine entries are too many for the eight
  // fields. Counts must be whole numbers from 0 to the largest uint64_t, and one more is an error,
  // not a wrap to 0. After the value only white space may follow.
  const Case cases[] = {
      {"{}", true, 0, {}},
      {" \t\r\n{}\n", true, 0, {}},
      {R"({"skipped_lines":1,"skipped_lines":2})", false, 0, {}},
      {R"({"skipped_lines":1,"extra":[1,2]})", true, 1, {}},
      {R"([ {"x":1}, 4 ])", true, 4, {{"x", 1}}},
      {R"({"unknown_event_types":{"x":1,"x":5}})", true, 0, {{"x", 5}}},
      {"[]", true, 0, {}},
      {"[{},0,0,0,0,0,0,0,0]", false, 0, {}},
      {R"({"skipped_lines":-1})", false, 0, {}},
      {R"({"skipped_lines":1.5})", false, 0, {}},
      {R"({"skipped_lines":18446744073709551615})", true, 18446744073709551615ull, {}},
      {R"({"skipped_lines":18446744073709551616})", false, 0, {}},
      {R"({"skipped_lines":"1"})", false, 0, {}},
      {"{} x", false, 0, {}},
      {"{}{}", false, 0, {}},
      {"7", false, 0, {}},
      {"", false, 0, {}},
  };
  for (const auto& c : cases) {
    auto w = warnings_from_json(c.text);
    EXPECT_EQ(w.has_value(), c.ok) << c.text;
    // The expected values mean something only in rows that parse; the check on w also keeps an
    // error from being read as a value.
    if (w && c.ok) {
      EXPECT_EQ(w->skipped_lines, c.skipped) << c.text;
      EXPECT_EQ(w->unknown_event_types, c.unknown) << c.text;
    }
  }
  // The error names the repeated field, so the text is compared in full.
  EXPECT_EQ(warnings_from_json(R"({"skipped_lines":1,"skipped_lines":2})").error().display(),
            "duplicate field `skipped_lines`");
}

TEST(WarningsMerge, AddsMapEntriesAndCounters) {
  Warnings into;
  into.unknown_event_types = {{"x", 2}, {"y", 1}};
  into.orphan_tool_results = 1;
  Warnings add;
  add.unknown_event_types = {{"x", 1}};
  add.orphan_tool_results = 2;
  add.inconsistent_reported_durations = 4;
  // Here x becomes 2 + 1 = 3, and y, which the added side does not have, stays at 1.
  merge_counts(into, add);
  EXPECT_EQ(into.unknown_event_types, (std::map<std::string, uint64_t>{{"x", 3}, {"y", 1}}));
  EXPECT_EQ(into.orphan_tool_results, 3u);
  EXPECT_EQ(into.inconsistent_reported_durations, 4u);
}

TEST(StructureJson, TextDigestAndReading) {
  Structure empty;
  EXPECT_EQ(structure_to_json(empty), R"({"kinds":[],"fields":{}})");
  // The digest is the short hash of the JSON text, so a change in how that text is written also
  // changes the digest.
  EXPECT_EQ(structure_digest(empty), sha256_hex(R"({"kinds":[],"fields":{}})"));
  Structure s;
  s.kinds = {"event:message:user"};
  // The names are given as type, role but written sorted, so the order in which they were added
  // does not affect the text or its digest.
  s.fields["event:message:user"] = {"type", "role"};
  EXPECT_EQ(structure_to_json(s),
            R"({"kinds":["event:message:user"],"fields":{"event:message:user":["role","type"]}})");
  auto back = structure_from_json(structure_to_json(s));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, s);

  // Either key may be missing and counts as empty, and so does an empty array.
  EXPECT_EQ(structure_from_json(R"({"fields":{}})"), Structure{});
  EXPECT_EQ(structure_from_json("[]"), Structure{});
  auto dup = structure_from_json(R"({"kinds":[],"kinds":[]})");
  ASSERT_FALSE(dup);
  EXPECT_EQ(dup.error().display(), "结构指纹读不出来: duplicate field `kinds`");
  auto bad = structure_from_json(R"({"kinds":[1]})");
  ASSERT_FALSE(bad);
  // rfind from position 0 can match only at the start, so this checks the prefix and leaves the
  // rest of the message open.
  EXPECT_EQ(bad.error().display().rfind("结构指纹读不出来: ", 0), 0u);
  EXPECT_FALSE(structure_from_json(R"({"kinds":[]} [])"));
}

TEST(StructureMerge, OnlyKindsOfTheAddedStructureCarryFields) {
  Structure into;
  Structure fields_only;
  fields_only.fields["event:a"] = {"x"};
  // The merge goes by the kinds of the added side. None is listed here, so the fields of event:a
  // are dropped and the target stays empty.
  merge_structure(into, fields_only);
  EXPECT_EQ(into, Structure{});

  Structure add;
  add.kinds = {"event:a"};
  add.fields["event:a"] = {"x"};
  // This kind is not listed in add.kinds, so its fields are dropped while those of event:a are
  // merged.
  add.fields["event:stray"] = {"y"};
  merge_structure(into, add);
  EXPECT_EQ(structure_to_json(into), R"({"kinds":["event:a"],"fields":{"event:a":["x"]}})");
}

}  // namespace
}  // namespace kestrune::model

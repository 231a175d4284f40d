/*
 * Tests the helpers that list a JSON object's own keys and merge such lists into a set of names
 * per record kind.
 */
#include "adapters/record_fields.hpp"

#include <gtest/gtest.h>

namespace kestrune::adapters {
namespace {

using Keys = std::optional<std::vector<std::string>>;

// Keys come back sorted by byte and without repeats; nested keys are left out. The object itself
// is one level of nesting, so 127 inner arrays reach the limit of 128 and 128 exceed it.
TEST(RecordKeys, Cases) {
  const std::pair<std::string, Keys> cases[] = {
      {R"({"b":1,"a":{"x":2},"b":3})", Keys({"a", "b"})},
      {"  {}  \n", Keys(std::vector<std::string>{})},
      {R"({"B":1,"a":1,"é":1,"_":1})", Keys({"B", "_", "a", "é"})},
      {"[1]", std::nullopt},
      {R"({"a":1} x)", std::nullopt},
      {"", std::nullopt},
      {"{", std::nullopt},
      {"\"{}\"", std::nullopt},
      {"{\"a\":" + std::string(128, '[') + std::string(128, ']') + "}", std::nullopt},
      {"{\"a\":" + std::string(127, '[') + std::string(127, ']') + "}", Keys({"a"})},
  };
  for (const auto& [text, keys] : cases) EXPECT_EQ(record_keys(text), keys) << text;
}

// An empty list still creates its kind, as event:y shows.
TEST(AddRecordFields, CreatesTheKindAndKeepsEachNameOnce) {
  StructureFields fields;
  add_record_fields(fields, "event:x", std::vector<std::string>{"b", "a"});
  add_record_fields(fields, "event:x", std::vector<std::string_view>{"a", "c"});
  add_record_fields(fields, "event:y", std::vector<std::string>{});
  EXPECT_EQ(fields, (StructureFields{{"event:x", {"a", "b", "c"}}, {"event:y", {}}}));
}

}  // namespace
}  // namespace kestrune::adapters

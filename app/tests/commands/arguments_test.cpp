#include "commands/arguments.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace kestrune::commands {
namespace {

// The decoded value as text, or the error text.
using Decode = std::function<std::string(ArgumentReader&)>;

template <typename T, typename Show>
std::string shown(const CommandResult<T>& r, Show show) {
  return r ? show(*r) : "error: " + r.error();
}

const Decode kBoolean = [](ArgumentReader& a) {
  return shown(a.boolean("show"), [](bool b) { return std::string(b ? "true" : "false"); });
};
const Decode kInteger = [](ArgumentReader& a) {
  return shown(a.integer("id"), [](int64_t n) { return std::to_string(n); });
};
const Decode kText = [](ArgumentReader& a) {
  return shown(a.text("path"), [](const std::string& s) { return "text " + s; });
};
const Decode kOptionalText = [](ArgumentReader& a) {
  return shown(a.optional_text("label"), [](const std::optional<std::string>& s) {
    return s ? "text " + *s : std::string("none");
  });
};
const Decode kAgent = [](ArgumentReader& a) {
  return shown(a.agent("agent"), [](model::Agent v) { return std::string(model::to_text(v)); });
};
const Decode kFormat = [](ArgumentReader& a) {
  return shown(a.export_format("format"), [](ExportFormat f) { return std::string(to_text(f)); });
};
const Decode kFilter = [](ArgumentReader& a) {
  return shown(a.filter("filter"), [](const store::TurnFilter& f) {
    return "filter agents " + std::to_string(f.agents.size()) + " kinds " +
           std::to_string(f.kinds.size()) + " recent " +
           (f.recent ? std::to_string(*f.recent) : "none");
  });
};

struct Case {
  std::string command;
  Arguments args;
  const Decode* decode;
  std::string expected;
};

Arguments j(std::string text) {
  return Arguments::json(std::move(text));
}

TEST(Arguments, DecodeByteForByte) {
  const std::string bytes_tail = " but the IPC call used a bytes payload";
  const std::vector<Case> cases = {
      // booleans
      {"set_show_titles", j(R"({"show":true})"), &kBoolean, "true"},
      {"set_show_titles", j(R"({"show":false,"other":1})"), &kBoolean, "false"},
      {"set_show_titles", j("{}"), &kBoolean,
       "error: invalid args `show` for command `set_show_titles`: command set_show_titles "
       "missing required key show"},
      {"set_show_titles", j(R"({"show":"true"})"), &kBoolean,
       "error: invalid args `show` for command `set_show_titles`: invalid type: string "
       "\"true\", expected a boolean"},
      {"set_show_titles", j(R"({"show":1})"), &kBoolean,
       "error: invalid args `show` for command `set_show_titles`: invalid type: integer `1`, "
       "expected a boolean"},
      {"set_show_titles", j("[true]"), &kBoolean,
       "error: invalid args `show` for command `set_show_titles`: command set_show_titles "
       "missing required key show"},
      {"set_show_titles", Arguments::bytes("{\"show\":true}"), &kBoolean,
       "error: invalid args `show` for command `set_show_titles`: command set_show_titles "
       "expected a value for key show" +
           bytes_tail},
      // the last of a repeated key counts
      {"set_show_titles", j(R"({"show":"x","show":false})"), &kBoolean, "false"},
      {"set_show_titles", j(R"({"show":true,"show":null})"), &kBoolean,
       "error: invalid args `show` for command `set_show_titles`: invalid type: null, expected "
       "a boolean"},
      // integers
      {"turn", j(R"({"id":-7})"), &kInteger, "-7"},
      {"turn", j(R"({"id":9223372036854775807})"), &kInteger, "9223372036854775807"},
      {"turn", j(R"({"id":1.5})"), &kInteger,
       "error: invalid args `id` for command `turn`: invalid type: floating point `1.5`, "
       "expected i64"},
      {"turn", j(R"({"id":9223372036854775808})"), &kInteger,
       "error: invalid args `id` for command `turn`: invalid value: integer "
       "`9223372036854775808`, expected i64"},
      {"turn", j(R"({"id":"5"})"), &kInteger,
       "error: invalid args `id` for command `turn`: invalid type: string \"5\", expected i64"},
      // texts
      {"reveal_in_finder", j(R"({"path":""})"), &kText, "text "},
      {"reveal_in_finder", j(R"({"path":null})"), &kText,
       "error: invalid args `path` for command `reveal_in_finder`: invalid type: null, "
       "expected a string"},
      // optional texts: absent, null and a non-object are none; bytes still fail
      {"set_benchmark", j(R"({"label":"x"})"), &kOptionalText, "text x"},
      {"set_benchmark", j(R"({"label":null})"), &kOptionalText, "none"},
      {"set_benchmark", j("{}"), &kOptionalText, "none"},
      {"set_benchmark", j("[1]"), &kOptionalText, "none"},
      {"set_benchmark", j(R"({"label":3})"), &kOptionalText,
       "error: invalid args `label` for command `set_benchmark`: invalid type: integer `3`, "
       "expected a string"},
      {"set_benchmark", Arguments::bytes(""), &kOptionalText,
       "error: invalid args `label` for command `set_benchmark`: command set_benchmark "
       "expected a value for key label" +
           bytes_tail},
      // agents
      {"review", j(R"({"agent":"qwenwork"})"), &kAgent, "qwenwork"},
      {"review", j(R"({"agent":{"qwenwork":null}})"), &kAgent, "qwenwork"},
      {"review", j(R"({"agent":"WorkBuddy"})"), &kAgent,
       "error: invalid args `agent` for command `review`: unknown variant `WorkBuddy`, expected "
       "one of `workbuddy`, `qwenwork`, `doubaowork`"},
      {"review", j(R"({"agent":" workbuddy"})"), &kAgent,
       "error: invalid args `agent` for command `review`: unknown variant ` workbuddy`, "
       "expected one of `workbuddy`, `qwenwork`, `doubaowork`"},
      {"review", j(R"({"agent":null})"), &kAgent,
       "error: invalid args `agent` for command `review`: invalid type: null, expected string "
       "or map"},
      {"review", j(R"({"agent":{"qwenwork":1}})"), &kAgent,
       "error: invalid args `agent` for command `review`: invalid type: integer `1`, expected "
       "unit"},
      // export formats
      {"export_turn", j(R"({"format":"csv"})"), &kFormat, "csv"},
      {"export_turn", j(R"({"format":{"csv":null}})"), &kFormat, "csv"},
      {"export_turn", j(R"({"format":"Markdown"})"), &kFormat,
       "error: invalid args `format` for command `export_turn`: unknown variant `Markdown`, "
       "expected `markdown` or `csv`"},
      // filters
      {"count", j(R"({"filter":{}})"), &kFilter, "filter agents 0 kinds 0 recent none"},
      {"count", j(R"({"filter":[["qwenwork"],null,["main"]]})"), &kFilter,
       "filter agents 1 kinds 1 recent none"},
      {"count", j(R"({"filter":null})"), &kFilter,
       "error: invalid args `filter` for command `count`: invalid type: null, expected struct "
       "TurnFilter"},
      {"count", j(R"({"filter":[[],null,[],null,null,null]})"), &kFilter,
       "error: invalid args `filter` for command `count`: invalid length 6, expected fewer "
       "elements in array"},
      {"count", j(R"({"filter":{"since_ms":1.5}})"), &kFilter,
       "error: invalid args `filter` for command `count`: invalid type: floating point `1.5`, "
       "expected i64"},
      {"count", j(R"({"filter":{"recent":9223372036854775808}})"), &kFilter,
       "error: invalid args `filter` for command `count`: invalid value: integer "
       "`9223372036854775808`, expected i64"},
      {"count", j(R"({"filter":{"recent":1,"recent":2}})"), &kFilter,
       "error: invalid args `filter` for command `count`: duplicate field `recent`"},
  };
  for (const auto& c : cases) {
    ArgumentReader reader(c.command, c.args);
    EXPECT_EQ((*c.decode)(reader), c.expected) << c.command << " " << c.args.data;
  }
}

}  // namespace
}  // namespace kestrune::commands

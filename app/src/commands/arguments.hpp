#pragma once
// Decoding a call's arguments, one argument at a time by its key, with the
// texts the page receives when one fails:
//   "invalid args `{key}` for command `{name}`: command {name} missing required key {key}"
//   "invalid args `{key}` for command `{name}`: {the JSON reader's description}"
//   "invalid args `{key}` for command `{name}`: command {name} expected a value
//    for key {key} but the IPC call used a bytes payload"
// Arguments that are not a JSON object lack every key. Of a key given twice
// the last counts; keys no command asks for are ignored.

#include <array>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "commands/app_state.hpp"
#include "commands/call.hpp"
#include "json/read.hpp"
#include "model/enums.hpp"
#include "store/turn_filter.hpp"

namespace kestrune::commands {

enum class ExportFormat : uint8_t { Markdown = 0, Csv = 1 };
inline constexpr std::array<ExportFormat, 2> kAllExportFormats{ExportFormat::Markdown,
                                                               ExportFormat::Csv};
std::string_view to_text(ExportFormat f);

// "invalid args for command `{name}`: the arguments are not JSON: {fault}" for
// a text that does not parse (empty, not UTF-8, nested too deep, trailing
// bytes); nothing for JSON.
std::optional<std::string> arguments_json_fault(std::string_view command, std::string_view text);

class ArgumentReader {
 public:
  // Parses the arguments once; the reader must not outlive them.
  ArgumentReader(std::string_view command, const Arguments& arguments);

  // With two or more of the keys missing, the one failure that names them
  // all: "invalid args `a`, `b` for command `{name}`: command {name} missing
  // required keys a, b". One missing key is left to its own reading.
  CommandResult<void> require(std::initializer_list<std::string_view> keys);

  CommandResult<bool> boolean(std::string_view key);
  CommandResult<int64_t> integer(std::string_view key);
  CommandResult<std::string> text(std::string_view key);
  // Absent, null, or arguments that are not an object: none.
  CommandResult<std::optional<std::string>> optional_text(std::string_view key);
  CommandResult<store::TurnFilter> filter(std::string_view key);
  CommandResult<model::Agent> agent(std::string_view key);
  CommandResult<ExportFormat> export_format(std::string_view key);

  // The value under `key`, or the failure for a required key that is missing
  // or any key of a byte payload. Null values are returned as they are.
  CommandResult<json::Element> value(std::string_view key);
  // The framed failure text for a value that did not decode.
  std::string invalid(std::string_view key, std::string_view detail) const;

 private:
  std::optional<json::Element> find(std::string_view key) const;

  std::string command_;
  bool bytes_ = false;
  simdjson::dom::parser parser_;
  std::optional<json::Element> root_;  // set when the arguments are a JSON object
};

}  // namespace kestrune::commands

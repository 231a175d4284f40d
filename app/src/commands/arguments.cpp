#include "commands/arguments.hpp"

#include <fmt/format.h>

#include <vector>

#include "json/variant.hpp"

namespace kestrune::commands {

using simdjson::dom::element_type;

std::string_view to_text(ExportFormat f) {
  return f == ExportFormat::Csv ? "csv" : "markdown";
}

ArgumentReader::ArgumentReader(std::string_view command, const Arguments& arguments)
    : command_(command), bytes_(arguments.kind == Arguments::Kind::Bytes) {
  if (bytes_) return;
  auto root = json::parse(parser_, arguments.data);
  if (root && root->type() == element_type::OBJECT) root_ = *root;
}

std::optional<std::string> arguments_json_fault(std::string_view command, std::string_view text) {
  simdjson::dom::parser parser;
  auto root = json::parse(parser, text);
  if (root) return std::nullopt;
  return fmt::format("invalid args for command `{}`: the arguments are not JSON: {}", command,
                     root.error().display());
}

std::optional<json::Element> ArgumentReader::find(std::string_view key) const {
  if (!root_) return std::nullopt;
  std::optional<json::Element> found;
  for (auto [k, v] : simdjson::dom::object(*root_))
    if (k == key) found = v;  // the last of a repeated key counts
  return found;
}

std::string ArgumentReader::invalid(std::string_view key, std::string_view detail) const {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command_, detail);
}

CommandResult<json::Element> ArgumentReader::value(std::string_view key) {
  if (bytes_) {
    return std::unexpected(invalid(
        key, fmt::format("command {} expected a value for key {} but the IPC call used a bytes "
                         "payload",
                         command_, key)));
  }
  auto v = find(key);
  if (!v)
    return std::unexpected(
        invalid(key, fmt::format("command {} missing required key {}", command_, key)));
  return *v;
}

CommandResult<void> ArgumentReader::require(std::initializer_list<std::string_view> keys) {
  if (bytes_) return {};
  std::vector<std::string_view> missing;
  for (std::string_view key : keys)
    if (!find(key)) missing.push_back(key);
  if (missing.size() < 2) return {};
  std::string quoted;
  std::string plain;
  for (std::string_view key : missing) {
    quoted += fmt::format("{}`{}`", quoted.empty() ? "" : ", ", key);
    plain += fmt::format("{}{}", plain.empty() ? "" : ", ", key);
  }
  return std::unexpected(
      fmt::format("invalid args {} for command `{}`: command {} missing required keys {}", quoted,
                  command_, command_, plain));
}

CommandResult<bool> ArgumentReader::boolean(std::string_view key) {
  auto v = TRY(value(key));
  if (v.type() != element_type::BOOL)
    return std::unexpected(invalid(key, json::invalid_type(v, "a boolean")));
  return bool(v);
}

CommandResult<int64_t> ArgumentReader::integer(std::string_view key) {
  auto v = TRY(value(key));
  auto n = json::read_i64(v);
  if (!n) return std::unexpected(invalid(key, n.error().display()));
  return *n;
}

CommandResult<std::string> ArgumentReader::text(std::string_view key) {
  auto v = TRY(value(key));
  auto s = json::read_string(v);
  if (!s) return std::unexpected(invalid(key, s.error().display()));
  return std::string(*s);
}

CommandResult<std::optional<std::string>> ArgumentReader::optional_text(std::string_view key) {
  if (!bytes_ && !find(key)) return std::optional<std::string>();
  auto v = TRY(value(key));
  auto s = json::read_text(v);
  if (!s) return std::unexpected(invalid(key, s.error().display()));
  if (!*s) return std::optional<std::string>();
  return std::optional<std::string>(std::string(**s));
}

CommandResult<store::TurnFilter> ArgumentReader::filter(std::string_view key) {
  auto v = TRY(value(key));
  auto f = store::decode_turn_filter(v);
  if (!f) return std::unexpected(invalid(key, f.error().display()));
  return std::move(*f);
}

CommandResult<model::Agent> ArgumentReader::agent(std::string_view key) {
  auto v = TRY(value(key));
  auto a = json::read_variant(v, model::kAllAgents);
  if (!a) return std::unexpected(invalid(key, a.error().display()));
  return *a;
}

CommandResult<ExportFormat> ArgumentReader::export_format(std::string_view key) {
  auto v = TRY(value(key));
  auto f = json::read_variant(v, kAllExportFormats);
  if (!f) return std::unexpected(invalid(key, f.error().display()));
  return *f;
}

}  // namespace kestrune::commands

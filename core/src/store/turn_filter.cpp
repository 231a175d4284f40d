#include "store/turn_filter.hpp"

#include <fmt/format.h>

#include <array>
#include <string>

namespace kestrune::store {
namespace {

using simdjson::dom::element_type;

constexpr std::array<std::string_view, 5> kFields{"agents", "recent", "kinds", "since_ms",
                                                  "until_ms"};
constexpr json::RecordShape kShape{"TurnFilter", kFields, 0};

// "`a` or `b`", "one of `a`, `b`, `c`": how the accepted
// names are listed after an unknown one.
template <typename E, size_t N>
std::string expected_names(const std::array<E, N>& values) {
  if constexpr (N == 2) return fmt::format("`{}` or `{}`", to_text(values[0]), to_text(values[1]));
  std::string out = "one of ";
  for (size_t i = 0; i < N; ++i) {
    if (i) out += ", ";
    out += fmt::format("`{}`", to_text(values[i]));
  }
  return out;
}

// One list element: the name as a string, or an object whose only key is the
// name and whose value is null (the tagged form of a value without payload).
template <typename E, size_t N>
json::ReadResult<E> read_name(json::Element v, const std::array<E, N>& values) {
  std::string_view name;
  if (v.type() == element_type::STRING) {
    name = std::string_view(v);
  } else if (v.type() == element_type::OBJECT) {
    simdjson::dom::object obj(v);
    if (obj.size() != 1)
      return std::unexpected("invalid value: map, expected map with a single key");
    auto [key, value] = *obj.begin();
    if (value.type() != element_type::NULL_VALUE)
      return std::unexpected(json::invalid_type(value, "unit"));
    name = key;
  } else {
    return std::unexpected(json::invalid_type(v, "string or map"));
  }
  // Exact, lower case: the stored texts' case-blind reading does not apply here.
  for (E e : values)
    if (to_text(e) == name) return e;
  return std::unexpected(
      fmt::format("unknown variant `{}`, expected {}", name, expected_names(values)));
}

template <typename E, size_t N>
json::ReadResult<std::vector<E>> read_names(json::Element v, const std::array<E, N>& values) {
  if (v.type() != element_type::ARRAY) return std::unexpected(json::invalid_type(v, "a sequence"));
  std::vector<E> out;
  for (json::Element item : simdjson::dom::array(v)) {
    auto e = read_name(item, values);
    if (!e) return std::unexpected(e.error());
    out.push_back(*e);
  }
  return out;
}

json::ReadResult<std::optional<int64_t>> read_optional_i64(json::Element v) {
  if (v.type() == element_type::NULL_VALUE) return std::nullopt;
  auto n = json::read_i64(v);
  if (!n) return std::unexpected(n.error());
  return *n;
}

constexpr std::array<model::SessionKind, 2> kAllKinds{model::SessionKind::Main,
                                                      model::SessionKind::Subagent};

}  // namespace

json::ReadResult<TurnFilter> decode_turn_filter(json::Element v) {
  TurnFilter f;
  auto r =
      json::visit_record(v, kShape, [&](size_t i, json::Element value) -> json::ReadResult<void> {
        switch (i) {
          case 0: {
            auto agents = read_names(value, model::kAllAgents);
            if (!agents) return std::unexpected(agents.error());
            f.agents = std::move(*agents);
            return {};
          }
          case 2: {
            auto kinds = read_names(value, kAllKinds);
            if (!kinds) return std::unexpected(kinds.error());
            f.kinds = std::move(*kinds);
            return {};
          }
          default: {
            auto n = read_optional_i64(value);
            if (!n) return std::unexpected(n.error());
            (i == 1 ? f.recent : i == 3 ? f.since_ms : f.until_ms) = *n;
            return {};
          }
        }
      });
  if (!r) return std::unexpected(r.error());
  return f;
}

json::ReadResult<TurnFilter> decode_turn_filter_text(std::string_view text) {
  simdjson::dom::parser parser;
  auto root = json::parse(parser, text);
  if (!root) return std::unexpected(root.error());
  return decode_turn_filter(*root);
}

std::vector<model::Agent> effective_agents(const TurnFilter& f) {
  if (!f.agents.empty()) return f.agents;
  return {model::kAllAgents.begin(), model::kAllAgents.end()};
}

std::vector<model::SessionKind> effective_kinds(const TurnFilter& f) {
  if (!f.kinds.empty()) return f.kinds;
  return {model::SessionKind::Main};
}

bool in_time_window(const TurnFilter& f, int64_t started_ms) {
  if (f.since_ms && started_ms < *f.since_ms) return false;
  if (f.until_ms && started_ms >= *f.until_ms) return false;
  return true;
}

}  // namespace kestrune::store

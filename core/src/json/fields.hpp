#pragma once
// A record's JSON form as a table of its fields: each field's key, in the
// order written, and its form: how its member is written and whether the key
// is left out when the member is absent. The forms below cover the usual
// cases; a field with its own rule gives a function of its own.
//
//   constexpr auto kStep = std::to_array<json::Field<Step>>({
//       {"seq", json::plain<&Step::seq>},
//       {"tool", json::if_present<&Step::tool>},       // left out when absent
//       {"usage", json::if_present_as<&Step::usage, usage_json>},
//       {"label", {[](Json& out, std::string_view key, const Step& s) { … }}},
//   });
//   Json out = json::write_fields(kStep, step);

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json/write.hpp"

namespace kestrune::json {

template <typename T>
struct Form {
  void (*put)(Json& out, std::string_view key, const T& record);
  bool left_out_when_absent = false;
};

template <typename T>
struct Field {
  std::string_view key;
  Form<T> form;
};

// The fields written into `out`, after what it already holds.
template <typename T, size_t N>
void put_fields(Json& out, const std::array<Field<T>, N>& fields, const T& record) {
  for (const Field<T>& f : fields) f.form.put(out, f.key, record);
}

template <typename T, size_t N>
Json write_fields(const std::array<Field<T>, N>& fields, const T& record) {
  Json out = Json::object();
  put_fields(out, fields, record);
  return out;
}

// One table after another: a record written with more keys than another form.
template <typename T, size_t N, size_t K>
constexpr std::array<Field<T>, N + K> join(const std::array<Field<T>, N>& a,
                                           const std::array<Field<T>, K>& b) {
  std::array<Field<T>, N + K> out{};
  for (size_t i = 0; i < N; ++i) out[i] = a[i];
  for (size_t i = 0; i < K; ++i) out[N + i] = b[i];
  return out;
}

// A list of items, each written by `write`.
template <typename Items, typename Write>
Json array_of(const Items& items, Write write) {
  Json out = Json::array();
  for (const auto& item : items) out.push_back(write(item));
  return out;
}

// A map, each value written by `write` under its key, keys in the map's order.
template <typename Map, typename Write>
Json object_of(const Map& map, Write write) {
  Json out = Json::object();
  for (const auto& [key, value] : map) out[key] = write(value);
  return out;
}

// Each key, and whether it is left out when absent.
using KeyList = std::vector<std::pair<std::string_view, bool>>;
template <typename T, size_t N>
KeyList keys_of(const std::array<Field<T>, N>& fields) {
  KeyList out;
  for (const Field<T>& f : fields) out.emplace_back(f.key, f.form.left_out_when_absent);
  return out;
}

// The record type of a member pointer.
template <auto M>
struct MemberOf;
template <typename C, typename V, V C::* M>
struct MemberOf<M> {
  using Record = C;
};
template <auto M>
using RecordOf = typename MemberOf<M>::Record;

namespace forms {

template <auto M>
void plain(Json& out, std::string_view key, const RecordOf<M>& r) {
  out[std::string(key)] = r.*M;
}

template <auto M>
void text(Json& out, std::string_view key, const RecordOf<M>& r) {
  out[std::string(key)] = to_text(r.*M);
}

template <auto M>
void number(Json& out, std::string_view key, const RecordOf<M>& r) {
  out[std::string(key)] = number_or_null(r.*M);
}

template <auto M>
void or_null(Json& out, std::string_view key, const RecordOf<M>& r) {
  out[std::string(key)] = value_or_null(r.*M);
}

template <auto M>
void if_present(Json& out, std::string_view key, const RecordOf<M>& r) {
  if (r.*M) out[std::string(key)] = *(r.*M);
}

template <auto M, auto F>
void as(Json& out, std::string_view key, const RecordOf<M>& r) {
  out[std::string(key)] = F(r.*M);
}

template <auto M, auto F>
void if_present_as(Json& out, std::string_view key, const RecordOf<M>& r) {
  if (r.*M) out[std::string(key)] = F(*(r.*M));
}

template <auto M, auto F>
void or_null_as(Json& out, std::string_view key, const RecordOf<M>& r) {
  out[std::string(key)] = r.*M ? F(*(r.*M)) : Json(nullptr);
}

template <auto M, auto F>
void list_as(Json& out, std::string_view key, const RecordOf<M>& r) {
  out[std::string(key)] = array_of(r.*M, F);
}

template <auto M, auto F>
void map_as(Json& out, std::string_view key, const RecordOf<M>& r) {
  out[std::string(key)] = object_of(r.*M, F);
}

template <auto M, const auto& F>
void in(Json& out, std::string_view key, const RecordOf<M>& r) {
  F.put(out, key, r.*M);
}

}  // namespace forms

// The member as it is: a number, a flag, a text, a list or map of texts.
template <auto M>
inline constexpr Form<RecordOf<M>> plain{forms::plain<M>};

// An enumeration as its text: the to_text of the enumeration's namespace.
template <auto M>
inline constexpr Form<RecordOf<M>> text{forms::text<M>};

// A double, or an optional one: null when absent or not finite.
template <auto M>
inline constexpr Form<RecordOf<M>> number{forms::number<M>};

// An optional: null when absent.
template <auto M>
inline constexpr Form<RecordOf<M>> or_null{forms::or_null<M>};

// An optional: the key is left out when absent.
template <auto M>
inline constexpr Form<RecordOf<M>> if_present{forms::if_present<M>, true};

// The member written by `F`.
template <auto M, auto F>
inline constexpr Form<RecordOf<M>> as{forms::as<M, F>};

// An optional written by `F`; the key is left out when absent.
template <auto M, auto F>
inline constexpr Form<RecordOf<M>> if_present_as{forms::if_present_as<M, F>, true};

// An optional written by `F`; null when absent.
template <auto M, auto F>
inline constexpr Form<RecordOf<M>> or_null_as{forms::or_null_as<M, F>};

// A list, each item written by `F`.
template <auto M, auto F>
inline constexpr Form<RecordOf<M>> list_as{forms::list_as<M, F>};

// A map, each value written by `F` under its key, keys in the map's order.
template <auto M, auto F>
inline constexpr Form<RecordOf<M>> map_as{forms::map_as<M, F>};

// A field of the member record M, written by that record's form F: the
// record's keys among the holder's, e.g. in<&Turn::measures,
// plain<&TurnMeasures::model_ms>>.
template <auto M, const auto& F>
inline constexpr Form<RecordOf<M>> in{forms::in<M, F>, F.left_out_when_absent};

}  // namespace kestrune::json

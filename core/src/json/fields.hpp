#pragma once
// A record's JSON form as a table of its fields: each field's key, in the
// order written, and how its member is written. The forms below cover the
// usual cases; a field with its own rule gives a function of its own.
//
//   constexpr std::array<json::Field<Step>, 3> kStep{{
//       {"seq", json::plain<&Step::seq>},
//       {"tool", json::if_present<&Step::tool>},       // left out when absent
//       {"usage", json::if_present_as<&Step::usage, usage_json>},
//   }};
//   Json out = json::write_fields(kStep, step);

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "json/write.hpp"

namespace kestrune::json {

template <typename T>
struct Field {
  std::string_view key;
  void (*put)(Json& out, std::string_view key, const T& record);
};

// The fields written into `out`, after what it already holds.
template <typename T, size_t N>
void put_fields(Json& out, const std::array<Field<T>, N>& fields, const T& record) {
  for (const Field<T>& f : fields) f.put(out, f.key, record);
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

// The record type of a member pointer.
template <auto M>
struct MemberOf;
template <typename C, typename V, V C::* M>
struct MemberOf<M> {
  using Record = C;
};
template <auto M>
using RecordOf = typename MemberOf<M>::Record;

// The member as it is: a number, a flag, a text, a list of texts.
template <auto M>
void plain(Json& out, std::string_view key, const RecordOf<M>& r) {
  out[std::string(key)] = r.*M;
}

// An enumeration as its text: the to_text of the enumeration's namespace.
template <auto M>
void text(Json& out, std::string_view key, const RecordOf<M>& r) {
  out[std::string(key)] = to_text(r.*M);
}

// A double, or an optional one: null when absent or not finite.
template <auto M>
void number(Json& out, std::string_view key, const RecordOf<M>& r) {
  out[std::string(key)] = number_or_null(r.*M);
}

// An optional: null when absent.
template <auto M>
void or_null(Json& out, std::string_view key, const RecordOf<M>& r) {
  out[std::string(key)] = value_or_null(r.*M);
}

// An optional: the key is left out when absent.
template <auto M>
void if_present(Json& out, std::string_view key, const RecordOf<M>& r) {
  if (r.*M) out[std::string(key)] = *(r.*M);
}

// The member written by `F`.
template <auto M, auto F>
void as(Json& out, std::string_view key, const RecordOf<M>& r) {
  out[std::string(key)] = F(r.*M);
}

// An optional written by `F`; the key is left out when absent.
template <auto M, auto F>
void if_present_as(Json& out, std::string_view key, const RecordOf<M>& r) {
  if (r.*M) out[std::string(key)] = F(*(r.*M));
}

// An optional written by `F`; null when absent.
template <auto M, auto F>
void or_null_as(Json& out, std::string_view key, const RecordOf<M>& r) {
  out[std::string(key)] = r.*M ? F(*(r.*M)) : Json(nullptr);
}

// A list, each item written by `F`.
template <auto M, auto F>
void list_as(Json& out, std::string_view key, const RecordOf<M>& r) {
  Json items = Json::array();
  for (const auto& item : r.*M) items.push_back(F(item));
  out[std::string(key)] = std::move(items);
}

// A map, each value written by `F` under its key, keys in the map's order.
template <auto M, auto F>
void map_as(Json& out, std::string_view key, const RecordOf<M>& r) {
  Json items = Json::object();
  for (const auto& [k, v] : r.*M) items[k] = F(v);
  out[std::string(key)] = std::move(items);
}

}  // namespace kestrune::json

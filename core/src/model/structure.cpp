/*
 * Turns a Structure into JSON and back, hashes that JSON and merges two structures. The digest is
 * taken from the text structure_to_json gives, so a change to the written form changes the digests
 * too. Reading goes through json::visit_record, whose index follows kStructureFields.
 */
#include "model/structure.hpp"

#include <array>

#include "json/fields.hpp"
#include "json/read.hpp"
#include "json/write.hpp"
#include "model/hash.hpp"

namespace kestrune::model {
namespace {

constexpr std::array<std::string_view, 2> kStructureFields{"kinds", "fields"};

// Names repeated in the array collapse into one; a first element that is not a string fails the
// whole read.
Result<std::set<std::string>> read_string_set(json::Element v) {
  if (v.type() != simdjson::dom::element_type::ARRAY)
    return text_error(json::invalid_type(v, "a sequence"));
  std::set<std::string> out;
  for (json::Element e : simdjson::dom::array(v)) {
    auto s = TRY(json::read_string(e));
    out.emplace(s);
  }
  return out;
}

}  // namespace

json::Json structure_value(const Structure& s) {
  // Both in their sets' and map's byte order.
  static constexpr auto kFields = std::to_array<json::Field<Structure>>({
      {kStructureFields[0], json::plain<&Structure::kinds>},
      {kStructureFields[1], json::plain<&Structure::fields>},
  });
  return json::write_fields(kFields, s);
}

std::string structure_to_json(const Structure& s) {
  return json::dump(structure_value(s));
}

Result<Structure> structure_from_json(std::string_view text) {
  // Both the parse and the visit below test their result instead of using TRY, so that their
  // errors get this prefix.
  auto fail = [](const CoreError& why) {
    return text_error(std::string("结构指纹读不出来: ") + why.display());
  };
  auto root = json::parse(json::thread_parser(), text);
  if (!root) return fail(root.error());
  Structure s;
  static constexpr json::RecordShape kShape{"Structure", kStructureFields, 0};
  auto r = json::visit_record(*root, kShape, [&](size_t i, json::Element v) -> Result<void> {
    if (i == 0) {
      auto kinds = TRY(read_string_set(v));
      s.kinds = std::move(kinds);
      return {};
    }
    if (v.type() != simdjson::dom::element_type::OBJECT)
      return text_error(json::invalid_type(v, "a map"));
    for (auto [kind, names] : simdjson::dom::object(v)) {
      auto set = TRY(read_string_set(names));
      s.fields[std::string(kind)] = std::move(set);  // a repeated kind keeps its last set
    }
    return {};
  });
  if (!r) return fail(r.error());
  return s;
}

// Sets and maps iterate in byte order, so equal structures hash alike whatever order their entries
// were met in.
std::string structure_digest(const Structure& s) {
  return sha256_hex(structure_to_json(s));
}

void merge_structure(Structure& into, const Structure& add) {
  for (const auto& kind : add.kinds) {
    into.kinds.insert(kind);
    auto it = add.fields.find(kind);
    // A kind without an entry in `fields` is still recorded as a kind, but no empty field set is
    // made for it.
    if (it == add.fields.end()) continue;
    auto& target = into.fields[kind];
    target.insert(it->second.begin(), it->second.end());
  }
}

}  // namespace kestrune::model

#pragma once
// The Structure record's JSON text, digest and merge. The fingerprint
// bookkeeping over the cache lives in store/fingerprints.

#include <string>
#include <string_view>

#include "json/write.hpp"
#include "model/error.hpp"
#include "model/records.hpp"

namespace kestrune::model {

// {"kinds":[...],"fields":{kind:[...]}} with everything in ascending byte order.
std::string structure_to_json(const Structure& s);
json::Json structure_value(const Structure& s);

// Reads an object or a two-element array; errors are "结构指纹读不出来: <fault>".
Result<Structure> structure_from_json(std::string_view text);

// sha256_hex of the JSON text.
std::string structure_digest(const Structure& s);

// Adds `add` into `into`. A Structure without kinds adds nothing, and only the
// fields of its own kinds are taken over.
void merge_structure(Structure& into, const Structure& add);

}  // namespace kestrune::model

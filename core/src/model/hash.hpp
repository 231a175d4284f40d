#pragma once
#include <string>
#include <string_view>

namespace kestrune::model {

// Short hash: the first 8 bytes of the SHA-256 digest of the text's bytes as 16
// lower-case hexadecimal digits. Path hashes, workspace hashes and structure
// digests all use it; the cache never stores a product path in clear.
std::string sha256_hex(std::string_view text);

// The whole SHA-256 digest as 64 lower-case hexadecimal digits.
std::string sha256_full_hex(std::string_view bytes);

}  // namespace kestrune::model

#include "model/hash.hpp"

#include <openssl/sha.h>

#include <array>

namespace kestrune::model {
namespace {

std::string hex(const unsigned char* bytes, size_t n) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(n * 2);
  for (size_t i = 0; i < n; ++i) {
    out.push_back(kDigits[bytes[i] >> 4]);
    out.push_back(kDigits[bytes[i] & 0xF]);
  }
  return out;
}

std::array<unsigned char, SHA256_DIGEST_LENGTH> digest(std::string_view text) {
  std::array<unsigned char, SHA256_DIGEST_LENGTH> out{};
  SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), out.data());
  return out;
}

}  // namespace

std::string sha256_hex(std::string_view text) { return hex(digest(text).data(), 8); }

std::string sha256_full_hex(std::string_view bytes) {
  auto d = digest(bytes);
  return hex(d.data(), d.size());
}

}  // namespace kestrune::model

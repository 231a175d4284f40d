#pragma once
// Texts kept out of the program file in clear (the update endpoint, the
// client's identification): scrambled when the program is compiled,
// assembled again only when needed.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace kestrune::updater {

template <size_t N>
struct Scrambled {
  std::array<uint8_t, N> bytes{};

  std::string assemble() const {
    std::string out(N, '\0');
    for (size_t i = 0; i < N; ++i) out[i] = static_cast<char>(bytes[i] ^ key(i));
    return out;
  }

  static constexpr uint8_t key(size_t i) {
    // A small mixing of the position: enough that no run of the text, nor of
    // a fixed key, shows in the file.
    uint32_t x = static_cast<uint32_t>(i) * 0x9E3779B1u + 0x7F4A7C15u;
    x ^= x >> 15;
    x *= 0x2C1B3C6Du;
    x ^= x >> 12;
    return static_cast<uint8_t>(x);
  }
};

// Only ever evaluated by the compiler, so the clear text never reaches the file.
template <size_t N>
consteval Scrambled<N - 1> scramble(const char (&text)[N]) {
  Scrambled<N - 1> out;
  for (size_t i = 0; i + 1 < N; ++i) {
    out.bytes[i] = static_cast<uint8_t>(static_cast<uint8_t>(text[i]) ^ Scrambled<N - 1>::key(i));
  }
  return out;
}

}  // namespace kestrune::updater

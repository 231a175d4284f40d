#include "commands/command_table.hpp"

#include <cstddef>

namespace kestrune::commands {
namespace {

// Up to eight bytes from `at`, little end first; the same in a constant
// expression and at run time, where it compiles to one load.
constexpr uint64_t word(std::string_view s, size_t at, size_t n) {
  uint64_t w = 0;
  for (size_t i = 0; i < n; ++i) w |= uint64_t(uint8_t(s[at + i])) << (8 * i);
  return w;
}

// A name as up to three words: bytes 0..8, the last eight bytes (overlapping
// the first for 9 to 16 bytes), and bytes 8..16 when the name is longer than
// 16. Names of up to eight bytes are one word. Equal keys of equal length
// mean equal names.
struct Key {
  uint64_t head = 0, tail = 0, middle = 0;
  constexpr bool operator==(const Key&) const = default;
};

constexpr Key key_of(std::string_view s) {
  if (s.size() <= 8) return {word(s, 0, s.size()), 0, 0};
  return {word(s, 0, 8), word(s, s.size() - 8, 8), s.size() > 16 ? word(s, 8, 8) : 0};
}

template <CommandId id>
constexpr Key kKey = key_of(command_name(id));

}  // namespace

std::optional<CommandId> find_command(std::string_view name) {
  using enum CommandId;
  // No name has another length; those are unknown before any load.
  constexpr uint32_t kLengthsInUse = 1u << 4 | 1u << 5 | 1u << 6 | 1u << 8 | 1u << 10 | 1u << 11 |
                                     1u << 12 | 1u << 13 | 1u << 14 | 1u << 15 | 1u << 16 |
                                     1u << 18;
  if (name.size() > 18 || !(kLengthsInUse >> name.size() & 1u)) return std::nullopt;
  const Key k = key_of(name);
  switch (name.size()) {
    case 4:
      if (k == kKey<Scan>) return Scan;
      if (k == kKey<Task>) return Task;
      if (k == kKey<Turn>) return Turn;
      break;
    case 5:
      if (k == kKey<Tasks>) return Tasks;
      if (k == kKey<Turns>) return Turns;
      if (k == kKey<Count>) return Count;
      break;
    case 6:
      if (k == kKey<Status>) return Status;
      if (k == kKey<Review>) return Review;
      break;
    case 8:
      if (k == kKey<Overview>) return Overview;
      if (k == kKey<Coverage>) return Coverage;
      if (k == kKey<Settings>) return Settings;
      break;
    case 10:
      if (k == kKey<Benchmarks>) return Benchmarks;
      break;
    case 11:
      if (k == kKey<ClearStore>) return ClearStore;
      if (k == kKey<ExportTurn>) return ExportTurn;
      if (k == kKey<SaveExport>) return SaveExport;
      if (k == kKey<AppVersion>) return AppVersion;
      break;
    case 12:
      if (k == kKey<CheckUpdate>) return CheckUpdate;
      break;
    case 13:
      if (k == kKey<SetBenchmark>) return SetBenchmark;
      break;
    case 14:
      if (k == kKey<InstallUpdate>) return InstallUpdate;
      break;
    case 15:
      if (k == kKey<SetShowTitles>) return SetShowTitles;
      if (k == kKey<ExportOverview>) return ExportOverview;
      break;
    case 16:
      if (k == kKey<RevealInFinder>) return RevealInFinder;
      if (k == kKey<BenchmarkLabels>) return BenchmarkLabels;
      break;
    case 18:
      if (k == kKey<SetTaskBenchmark>) return SetTaskBenchmark;
      break;
    default:
      break;
  }
  return std::nullopt;
}

}  // namespace kestrune::commands

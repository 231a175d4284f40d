#include "commands/command_table.hpp"

namespace kestrune::commands {
namespace {

// The rows of kCommands in the byte order of their names.
constexpr std::array<uint8_t, kCommands.size()> kByName = [] {
  std::array<uint8_t, kCommands.size()> rows{};
  for (size_t i = 0; i < rows.size(); ++i) rows[i] = static_cast<uint8_t>(i);
  std::sort(rows.begin(), rows.end(),
            [](uint8_t a, uint8_t b) { return kCommands[a].name < kCommands[b].name; });
  return rows;
}();

static_assert(std::adjacent_find(kByName.begin(), kByName.end(),
                                 [](uint8_t a, uint8_t b) {
                                   return kCommands[a].name == kCommands[b].name;
                                 }) == kByName.end(),
              "two commands share a name");

}  // namespace

std::optional<size_t> find_command(std::string_view name) {
  auto at =
      std::lower_bound(kByName.begin(), kByName.end(), name,
                       [](uint8_t row, std::string_view n) { return kCommands[row].name < n; });
  if (at == kByName.end() || kCommands[*at].name != name) return std::nullopt;
  return *at;
}

}  // namespace kestrune::commands

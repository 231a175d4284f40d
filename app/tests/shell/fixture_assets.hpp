#pragma once
#include <span>

#include "shell/asset_table.hpp"

namespace kestrune::shell {
// The table that tools/embed_assets made of fixtures/dist.
std::span<const AssetEntry> fixture_assets();
}  // namespace kestrune::shell

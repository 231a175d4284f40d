#pragma once
// WorkBuddy's own titles and groups of its sessions, read from a copy of
// workbuddy.db. Neither read ever fails: every problem gives an empty map.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "adapters/adapter.hpp"
#include "adapters/workbuddy/product_db.hpp"

namespace kestrune::adapters::workbuddy {

inline constexpr size_t kGroupChars = 60;

// The title of one `sessions` row (the first of custom_title and title that is
// neither NULL nor empty), clipped; nothing when it is absent or only white space.
std::optional<std::string> title_from_row(std::optional<std::string_view> title);

// What one `sessions` row tells about its group.
struct GroupRow {
  std::optional<std::string_view> space_name;
  std::optional<std::string_view> group_title;
  std::optional<std::string_view> cwd;
  int64_t playground = 0;
};

// The space name, else the group title, else (for a session that is no
// playground) the name of its working folder unless that is a scheduled run's
// or a day's folder; clipped. Nothing when none applies.
std::optional<std::string> group_from_row(const GroupRow& row);

// The last component of a working folder read as a Windows path (either slash
// separates; a drive or share prefix is no component); nothing for a path that
// ends in a root or "..".
std::optional<std::string_view> windows_file_name(std::string_view path);

SessionTextMap session_titles(const std::filesystem::path& root);
SessionTextMap session_groups(const std::filesystem::path& root);
// The same read from `product`, the root's workbuddy.db.
SessionTextMap session_titles(ProductDb& product);
SessionTextMap session_groups(ProductDb& product);

}  // namespace kestrune::adapters::workbuddy

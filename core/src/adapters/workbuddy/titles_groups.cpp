/*
 * Builds two maps keyed by session id, one of titles and one of groups, from rows of the product
 * database. The SQL picks the columns, title_from_row and group_from_row decide what one row
 * yields, and the session_* functions store that under the row's id. A row with an unreadable
 * column, or one that yields nothing, gets no entry. Working folders are taken apart as plain
 * text, so the result does not depend on the platform or on the folder still existing.
 */
#include "adapters/workbuddy/titles_groups.hpp"

#include "adapters/clip.hpp"
#include "adapters/workbuddy/product_db.hpp"

namespace kestrune::adapters::workbuddy {
namespace {

bool is_separator(char c) {
  return c == '\\' || c == '/';
}
bool is_ascii_digit(char c) {
  return c >= '0' && c <= '9';
}
char ascii_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Position after a drive ("C:") or a share ("\\server\share") prefix.
size_t prefix_end(std::string_view path) {
  if (path.size() >= 2 && path[1] == ':' &&
      ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'))) {
    return 2;
  }
  if (path.size() < 2 || !is_separator(path[0]) || !is_separator(path[1])) return 0;
  size_t pos = 2;
  for (int part = 0; part < 2 && pos < path.size(); ++part) {
    while (pos < path.size() && !is_separator(path[pos])) ++pos;
    if (part == 0 && pos < path.size()) ++pos;
  }
  return pos;
}

// Folders named by scheduled runs ("automation-…") or by a day ("2024-05-01…")
// group nothing a user would recognise.
bool is_generated_folder_name(std::string_view name) {
  constexpr std::string_view kAutomation = "automation-";
  if (name.size() >= kAutomation.size()) {
    bool automation = true;
    for (size_t i = 0; i < kAutomation.size() && automation; ++i) {
      automation = ascii_lower(name[i]) == kAutomation[i];
    }
    if (automation) return true;
  }
  return name.size() >= 10 && name[4] == '-' && name[7] == '-' && is_ascii_digit(name[0]) &&
         is_ascii_digit(name[1]) && is_ascii_digit(name[2]) && is_ascii_digit(name[3]);
}

// The result is a view into the caller's text, so it lives no longer than that text.
std::optional<std::string_view> non_blank(std::optional<std::string_view> text) {
  if (!text) return std::nullopt;
  std::string_view trimmed = trim_white_space(*text);
  if (trimmed.empty()) return std::nullopt;
  return trimmed;
}

// NULLIF turns an empty title into NULL so that COALESCE moves on: custom_title '' with title
// 'Plan' gives 'Plan'. A row whose titles are '' and NULL still passes the WHERE and yields NULL,
// which title_from_row drops.
constexpr std::string_view kTitlesSql =
    "SELECT id, COALESCE(NULLIF(custom_title, ''), NULLIF(title, ''))\n"
    "         FROM sessions\n"
    "         WHERE custom_title IS NOT NULL OR title IS NOT NULL";

// The LEFT JOIN keeps sessions that have no space; their group can still come from group_title or
// cwd.
constexpr std::string_view kGroupsSql =
    "SELECT s.id, sp.name, s.group_title, s.cwd, COALESCE(s.is_playground, 0)\n"
    "         FROM sessions s\n"
    "         LEFT JOIN spaces sp ON sp.id = s.space_id";

}  // namespace

std::optional<std::string_view> windows_file_name(std::string_view path) {
  std::optional<std::string_view> last;
  size_t pos = prefix_end(path);
  while (pos < path.size()) {
    while (pos < path.size() && is_separator(path[pos])) ++pos;
    size_t start = pos;
    while (pos < path.size() && !is_separator(path[pos])) ++pos;
    std::string_view part = path.substr(start, pos - start);
    // Empty and "." parts leave the previous name standing, so "C:\work\app\." gives "app".
    if (!part.empty() && part != ".") last = part;
  }
  if (last == "..") return std::nullopt;
  return last;
}

std::optional<std::string> title_from_row(std::optional<std::string_view> title) {
  if (!title) return std::nullopt;
  return clip_text(*title, kTitleChars);
}

std::optional<std::string> group_from_row(const GroupRow& row) {
  if (auto space = non_blank(row.space_name)) return clip_text(*space, kGroupChars);
  if (auto group = non_blank(row.group_title)) return clip_text(*group, kGroupChars);
  // Tested after the space and the group title, so a playground session still gets a group from
  // those; just its folder is ignored.
  if (row.playground != 0) return std::nullopt;
  auto cwd = non_blank(row.cwd);
  if (!cwd) return std::nullopt;
  auto name = non_blank(windows_file_name(*cwd));
  if (!name || is_generated_folder_name(*name)) return std::nullopt;
  return clip_text(*name, kGroupChars);
}

SessionTextMap session_titles(ProductDb& product) {
  SessionTextMap titles;
  // A failure part-way keeps the titles read so far.
  product.read(kTitlesSql, [&](const db::Statement& row) {
    auto id = row.get_text(0);
    auto title = row.get_optional_text(1);
    // Leaves this row alone; the read goes on with the next one.
    if (!id || !title) return;
    if (auto clipped = title_from_row(*title)) {
      titles.insert_or_assign(std::move(*id), std::move(*clipped));
    }
  });
  return titles;
}

SessionTextMap session_groups(ProductDb& product) {
  SessionTextMap groups;
  product.read(kGroupsSql, [&](const db::Statement& row) {
    auto id = row.get_text(0);
    auto space = row.get_optional_text_view(1);
    auto group_title = row.get_optional_text_view(2);
    auto cwd = row.get_optional_text_view(3);
    auto playground = row.get_i64(4);
    if (!id || !space || !group_title || !cwd || !playground) return;
    // The views are turned into an owned string here, before the callback returns and the row is
    // left.
    if (auto group = group_from_row({*space, *group_title, *cwd, *playground})) {
      groups.insert_or_assign(std::move(*id), std::move(*group));
    }
  });
  return groups;
}

// The ProductDb lives for this call alone; a caller that wants both maps can pass one ProductDb to
// the other overloads.
SessionTextMap session_titles(const std::filesystem::path& root) {
  ProductDb product(root / "workbuddy.db", "workbuddy-titles");
  return session_titles(product);
}

SessionTextMap session_groups(const std::filesystem::path& root) {
  ProductDb product(root / "workbuddy.db", "workbuddy-groups");
  return session_groups(product);
}

}  // namespace kestrune::adapters::workbuddy

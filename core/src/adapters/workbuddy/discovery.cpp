#include "adapters/workbuddy/discovery.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <optional>

#include "adapters/list_directory.hpp"
#include "adapters/workbuddy/product_db.hpp"
#include "platform/text.hpp"

namespace kestrune::adapters::workbuddy {
namespace fs = std::filesystem;
namespace {

bool is_folder(const fs::path& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The last component's raw bytes.
std::string file_name_bytes(const fs::path& path) {
  return path.filename().native();
}

// The stem when the name's extension is exactly "jsonl" (case matters, and a
// name that is only a point and the extension has none).
std::optional<std::string> transcript_stem(const fs::path& path) {
  constexpr std::string_view kExtension = ".jsonl";
  std::string name = file_name_bytes(path);
  if (!name.ends_with(kExtension)) return std::nullopt;
  size_t dot = name.size() - kExtension.size();
  if (dot == 0) return std::nullopt;
  // The stem is only meaningful when this is the last point, which it is by construction.
  return name.substr(0, dot);
}

std::optional<std::string> as_text(std::string bytes) {
  if (!platform::is_valid_utf8(bytes)) return std::nullopt;
  return bytes;
}

Result<void> add_subagents(const fs::path& folder, const std::optional<std::string>& parent,
                           std::vector<DiscoveredSource>& out) {
  auto entries = TRY(list_directory(folder));
  for (const auto& entry : entries) {
    if (!transcript_stem(entry)) continue;
    if (auto src = make_discovered_source(entry, model::SessionKind::Subagent, parent)) {
      out.push_back(std::move(*src));
    }
  }
  return {};
}

Result<void> add_project(const fs::path& project, const SessionIdSet& deleted,
                         std::vector<DiscoveredSource>& out) {
  auto entries = TRY(list_directory(project));
  for (const auto& entry : entries) {
    if (auto stem = transcript_stem(entry)) {
      if (auto id = as_text(std::move(*stem)); id && deleted.contains(*id)) continue;
      if (auto src = make_discovered_source(entry, model::SessionKind::Main, std::nullopt)) {
        out.push_back(std::move(*src));
      }
      continue;
    }
    const fs::path subagents = entry / "subagents";
    if (!is_folder(subagents)) continue;
    auto parent = as_text(file_name_bytes(entry));
    if (parent && deleted.contains(*parent)) continue;
    TRY(add_subagents(subagents, parent, out));
  }
  return {};
}

}  // namespace

SessionIdSet load_deleted_session_ids(ProductDb& product) {
  SessionIdSet deleted;
  auto outcome =
      product.read("SELECT id FROM sessions WHERE deleted_at IS NOT NULL AND deleted_at > 0",
                   [&](const db::Statement& row) {
                     // An id that is not text cannot name a transcript; the other rows still
                     // count.
                     if (auto id = row.get_text(0)) deleted.insert(std::move(*id));
                   });
  if (outcome != ReadOutcome::Complete) deleted.clear();
  return deleted;
}

SessionIdSet load_deleted_session_ids(const fs::path& db) {
  ProductDb product(db, "workbuddy-deleted");
  return load_deleted_session_ids(product);
}

Result<std::vector<DiscoveredSource>> discover_sessions(const fs::path& root, ProductDb& product) {
  const fs::path projects = root / "projects";
  std::vector<DiscoveredSource> out;
  if (!is_folder(projects)) return out;

  const SessionIdSet deleted = load_deleted_session_ids(product);

  auto entries = TRY(list_directory(projects));
  for (const auto& entry : entries) {
    if (!is_folder(entry)) continue;
    TRY(add_project(entry, deleted, out));
  }
  sort_by_path(out);
  return out;
}

Result<std::vector<DiscoveredSource>> discover_sessions(const fs::path& root) {
  ProductDb product(root / "workbuddy.db", "workbuddy-deleted");
  return discover_sessions(root, product);
}

}  // namespace kestrune::adapters::workbuddy

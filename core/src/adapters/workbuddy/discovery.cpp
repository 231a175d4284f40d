#include "adapters/workbuddy/discovery.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <optional>

#include "adapters/list_directory.hpp"
#include "adapters/workbuddy/product_db.hpp"
#include "platform/parallel.hpp"
#include "platform/paths.hpp"
#include "platform/text.hpp"

namespace kestrune::adapters::workbuddy {
namespace fs = std::filesystem;
namespace {

bool is_folder(const fs::path& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The stem when the name's extension is exactly "jsonl" (case matters, and a
// name that is only a point and the extension has none).
std::optional<std::string> transcript_stem(const std::string& name) {
  constexpr std::string_view kExtension = ".jsonl";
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

fs::path below(const fs::path& folder, const std::string& name) {
  std::string text = folder.native();
  text.push_back('/');
  text += name;
  return fs::path(std::move(text));
}

// The entry as a source when it is a regular file (links followed).
void add_source(const OpenFolder& folder, const fs::path& folder_path, const std::string& name,
                model::SessionKind kind, const std::optional<std::string>& parent,
                std::vector<DiscoveredSource>& out) {
  auto st = folder.stat_entry(name);
  if (!st || !S_ISREG(st->st_mode)) return;
  out.push_back({below(folder_path, name), parent, static_cast<uint64_t>(st->st_size),
                 platform::mtime_ms(*st), kind});
}

// A project folder and its entries as listed.
struct Project {
  fs::path path;
  std::vector<FolderEntry> entries;
  std::optional<model::CoreError> error;
};

// Enough entries that a thread's start is paid for, few enough that a store
// with one big project still spreads.
constexpr size_t kEntriesPerPiece = 48;

struct Piece {
  size_t project;
  size_t first;
  size_t last;
};

// What one piece of a project's entries found, in the entries' order.
struct PieceFound {
  std::vector<DiscoveredSource> sources;
  std::optional<model::CoreError> error;
};

Result<void> add_subagents(const Project& project, const OpenFolder& project_folder,
                           const std::string& session, const std::optional<std::string>& parent,
                           std::vector<DiscoveredSource>& out) {
  const std::string relative = session + "/subagents";
  const fs::path path = below(project.path, relative);
  auto folder = project_folder.open_below(relative);
  if (!folder) {
    // Whatever is not a folder there has no sub-agents; a folder that cannot
    // be opened fails the discovery.
    int error = folder.error();
    if (error == ENOENT || error == ENOTDIR || !is_folder(path)) return {};
    return std::unexpected(model::CoreError::io(path, error));
  }
  auto entries = folder->entries();
  if (!entries) return std::unexpected(model::CoreError::io(path, entries.error()));
  for (const auto& entry : *entries) {
    if (!transcript_stem(entry.name)) continue;
    add_source(*folder, path, entry.name, model::SessionKind::Subagent, parent, out);
  }
  return {};
}

Result<void> add_entry(const Project& project, const OpenFolder& folder, const FolderEntry& entry,
                       const SessionIdSet& deleted, std::vector<DiscoveredSource>& out) {
  if (auto stem = transcript_stem(entry.name)) {
    if (auto id = as_text(std::move(*stem)); id && deleted.contains(*id)) return {};
    add_source(folder, project.path, entry.name, model::SessionKind::Main, std::nullopt, out);
    return {};
  }
  if (entry.type == DT_REG) return {};  // a plain file holds no sub-agents
  auto parent = as_text(entry.name);
  if (parent && deleted.contains(*parent)) return {};
  return add_subagents(project, folder, entry.name, parent, out);
}

// Listed and closed again: a store of a thousand projects would otherwise
// hold a thousand folders open, past the usual limit of open files.
void list_project(Project& project) {
  auto folder = OpenFolder::open(project.path);
  if (!folder) {
    project.error = model::CoreError::io(project.path, folder.error());
    return;
  }
  auto entries = folder->entries();
  if (!entries) {
    project.error = model::CoreError::io(project.path, entries.error());
    return;
  }
  project.entries = std::move(*entries);
}

void walk_piece(const Project& project, const Piece& piece, const SessionIdSet& deleted,
                PieceFound& found) {
  // A project folder that went away since it was listed has nothing left to
  // look at, as every look at an entry of it would find.
  auto folder = OpenFolder::open(project.path);
  if (!folder) return;
  for (size_t e = piece.first; e < piece.last; ++e) {
    auto added = add_entry(project, *folder, project.entries[e], deleted, found.sources);
    if (!added) {
      found.error = added.error();
      return;
    }
  }
}

// Projects in name order, each project's entries in name order, a session's
// sub-agents before its own transcript: the order of the paths' comparison.
Result<std::vector<DiscoveredSource>> walk_projects(std::vector<Project>& projects,
                                                    const SessionIdSet& deleted) {
  const size_t threads = platform::parallel_threads(8);
  platform::for_each_index(projects.size(), threads, [&](size_t i) { list_project(projects[i]); });

  std::vector<Piece> pieces;
  for (size_t p = 0; p < projects.size(); ++p) {
    const size_t n = projects[p].entries.size();
    for (size_t first = 0; first < n; first += kEntriesPerPiece)
      pieces.push_back({p, first, std::min(n, first + kEntriesPerPiece)});
  }
  std::vector<PieceFound> found(pieces.size());
  platform::for_each_index(pieces.size(), threads, [&](size_t i) {
    walk_piece(projects[pieces[i].project], pieces[i], deleted, found[i]);
  });

  std::vector<DiscoveredSource> out;
  size_t next_piece = 0;
  for (size_t p = 0; p < projects.size(); ++p) {
    if (projects[p].error) return std::unexpected(*projects[p].error);
    for (; next_piece < pieces.size() && pieces[next_piece].project == p; ++next_piece) {
      PieceFound& piece = found[next_piece];
      if (piece.error) return std::unexpected(*piece.error);
      std::move(piece.sources.begin(), piece.sources.end(), std::back_inserter(out));
    }
  }
  return out;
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
  const fs::path projects_path = root / "projects";
  if (!is_folder(projects_path)) return std::vector<DiscoveredSource>{};

  const SessionIdSet deleted = load_deleted_session_ids(product);

  auto listed = OpenFolder::open(projects_path);
  if (!listed) return std::unexpected(model::CoreError::io(projects_path, listed.error()));
  auto entries = listed->entries();
  if (!entries) return std::unexpected(model::CoreError::io(projects_path, entries.error()));
  std::vector<Project> projects;
  for (const auto& entry : *entries) {
    fs::path path = below(projects_path, entry.name);
    if (entry.type == DT_REG || !is_folder(path)) continue;
    projects.push_back({std::move(path), {}, std::nullopt});
  }
  return walk_projects(projects, deleted);
}

Result<std::vector<DiscoveredSource>> discover_sessions(const fs::path& root) {
  ProductDb product(root / "workbuddy.db", "workbuddy-deleted");
  return discover_sessions(root, product);
}

}  // namespace kestrune::adapters::workbuddy

/*
 * Finds what can be imported for a root: the transcripts inside its project folders and the
 * agents.db under the root's parent. discover_sources lists the transcripts, reads a session id
 * from the head of each, and drops those whose id the database also holds. The database is then
 * added as a single source whose size and time include the transcripts. Failing to read an id or
 * the database only leaves transcripts listed on their own, while a failed directory listing is
 * returned as an error.
 */
#include "adapters/qwenwork/discovery.hpp"

#include <sys/stat.h>

#include <algorithm>

#include "adapters/db_copy.hpp"
#include "adapters/list_directory.hpp"
#include "adapters/qwenwork/line_reader.hpp"
#include "db/connection.hpp"
#include "json/read.hpp"
#include "platform/paths.hpp"
#include "platform/text.hpp"

namespace kestrune::adapters::qwenwork {
namespace fs = std::filesystem;
namespace {

constexpr size_t kIdBufferSize = 8192;
constexpr int kIdLineLimit = 50;
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

bool stat_follow(const fs::path& path, struct stat& st) {
  return ::stat(path.c_str(), &st) == 0;
}

bool is_folder(const fs::path& path) {
  struct stat st{};
  // A path that cannot be examined counts as no folder; a link to a folder counts as one.
  return stat_follow(path, st) && S_ISDIR(st.st_mode);
}

std::string_view trim_ascii(std::string_view s) {
  constexpr std::string_view kSpace = " \t\n\v\f\r";
  auto b = s.find_first_not_of(kSpace);
  // Needed for blank input, where substr would throw on npos.
  if (b == std::string_view::npos) return {};
  return s.substr(b, s.find_last_not_of(kSpace) - b + 1);
}

// The line's "sessionId" when it is a non-empty string; of a key given twice
// the last counts, as it would in a map.
std::optional<std::string> line_session_id(std::string_view line) {
  auto root = json::parse(json::thread_parser(), trim_ascii(line));
  // Blank lines, broken JSON and arrays all give no id, and the caller moves on to the next line.
  if (!root || root->type() != simdjson::dom::element_type::OBJECT) return std::nullopt;
  // A plain view and a flag: GCC 12 sees an optional view as maybe unset here.
  std::string_view id;
  bool is_text = false;
  for (auto [key, value] : simdjson::dom::object(*root)) {
    if (key != "sessionId") continue;
    // Both values are reset on each match, so a string followed by a number under the same key
    // yields no id.
    is_text = value.type() == simdjson::dom::element_type::STRING;
    id = is_text ? std::string_view(value) : std::string_view();
  }
  if (!is_text || id.empty()) return std::nullopt;
  // The view points into the parser's memory, which its next parse reuses, so the text is copied
  // out.
  return std::string(id);
}

}  // namespace

fs::path base_folder(const fs::path& root) {
  // "a/b/" names the same folder as "a/b": its parent is "a".
  std::string text = root.native();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  fs::path trimmed(text);
  // True for "/" and for an empty path, which have no parent folder to use.
  if (!trimmed.has_relative_path()) return ".";
  fs::path parent = trimmed.parent_path();
  return parent.empty() ? fs::path(".") : parent;
}

fs::path data_folder(const fs::path& root) {
  return base_folder(root) / "Library/Application Support/QwenWorkCN/data";
}

fs::path database_path(const fs::path& root) {
  return data_folder(root) / "agents.db";
}

fs::path projects_folder(const fs::path& root) {
  return root / "projects";
}

bool is_transcript_name(const fs::path& path) {
  auto ext = platform::extension_text(path);
  return ext && *ext == "jsonl";
}

Result<std::vector<fs::path>> list_project_transcripts(const fs::path& projects) {
  std::vector<fs::path> out;
  // A root without a projects folder gives an empty list, not an error.
  if (!is_folder(projects)) return out;
  auto entries = TRY(list_directory(projects));
  for (const fs::path& project : entries) {
    // Loose files beside the project folders are skipped, and folders inside a project are not
    // searched.
    if (!is_folder(project)) continue;
    auto files = TRY(list_directory(project));
    for (fs::path& file : files) {
      if (is_transcript_name(file)) out.push_back(std::move(file));
    }
  }
  // Sorts by full path across projects; discover_sources relies on this order.
  std::sort(out.begin(), out.end());
  return out;
}

std::optional<std::string> read_transcript_session_id(const fs::path& transcript) {
  auto reader = LineReader::open(transcript, kIdBufferSize);
  if (!reader) return std::nullopt;
  std::string line;
  for (int n = 0; n < kIdLineLimit; ++n) {
    auto more = reader->next(line);
    // End of file, a read error or invalid UTF-8 ends the search at once, unlike a line that
    // merely fails to parse.
    if (!more || !*more || !platform::is_valid_utf8(line)) return std::nullopt;
    // The transcript reader drops a byte-order mark on every line; so must we,
    // or a transcript the database covers would also count as a source of its
    // own and its session would be stored twice.
    std::string_view text = line;
    if (text.starts_with(kByteOrderMark)) text.remove_prefix(kByteOrderMark.size());
    if (auto id = line_session_id(text)) return id;
  }
  return std::nullopt;
}

std::set<std::string> load_sub_chat_session_ids(const fs::path& database) {
  std::set<std::string> ids;
  // The copy outlives the connection, which closes first.
  auto copy = copy_source_db(database, kAgentsCopyPrefix);
  // An empty set means no transcript is covered, so they all stay listed.
  if (!copy) return ids;
  // The lambda gives TRY a Result to return early from, which the outer function then reduces to
  // success or failure.
  auto read = [&]() -> Result<void> {
    auto conn = TRY(db::Connection::open(copy->path()));
    TRY(conn.set_busy_timeout(kBusyTimeoutMs));
    auto stmt = TRY(conn.prepare("SELECT session_id FROM sub_chats"));
    while (true) {
      auto more = TRY(stmt.step());
      if (!more) return {};
      auto id = TRY(stmt.get_optional_text(0));
      // Null and empty ids can match no transcript, as line_session_id never returns an empty one.
      if (id && !id->empty()) ids.insert(std::move(*id));
    }
  };
  // A failure partway discards the ids already read, so a partial list never hides some
  // transcripts.
  if (!read()) ids.clear();
  return ids;
}

Result<std::vector<DiscoveredSource>> discover_sources(const fs::path& root) {
  auto transcripts = TRY(list_project_transcripts(projects_folder(root)));
  std::vector<DiscoveredSource> all;
  for (const fs::path& path : transcripts) {
    if (auto src = make_discovered_source(path, model::SessionKind::Main, std::nullopt))
      all.push_back(std::move(*src));
  }

  const fs::path db_path = database_path(root);
  struct stat st{};
  std::set<std::string> covered;
  if (stat_follow(db_path, st) && S_ISREG(st.st_mode)) covered = load_sub_chat_session_ids(db_path);

  std::vector<DiscoveredSource> out;
  for (const DiscoveredSource& src : all) {
    auto id = read_transcript_session_id(src.path);
    // A transcript without a readable id cannot be matched, so it is kept.
    if (!id || !covered.contains(*id)) out.push_back(src);
  }
  // `all` is already in path order, and filtering keeps it.

  if (stat_follow(db_path, st) && S_ISREG(st.st_mode)) {
    DiscoveredSource db_source{db_path, std::nullopt, static_cast<uint64_t>(st.st_size),
                               platform::mtime_ms(st), model::SessionKind::Main};
    fs::path journal = db_path;
    // Gives agents.db-wal, SQLite's write-ahead log, where recent commits can sit before they
    // reach the main file.
    journal.replace_extension("db-wal");
    struct stat jst{};
    if (stat_follow(journal, jst)) db_source.byte_size += static_cast<uint64_t>(jst.st_size);
    int64_t newest = 0;
    // Runs over `all`, not `out`, so a change in a covered transcript still shows in the database
    // source. A 1000-byte database, a 200-byte log and 300 bytes of transcripts give 1500.
    for (const DiscoveredSource& src : all) {
      db_source.byte_size += src.byte_size;
      newest = std::max(newest, src.mtime_ms);
    }
    db_source.mtime_ms = std::max(db_source.mtime_ms, newest);
    out.push_back(std::move(db_source));
  }
  return out;
}

}  // namespace kestrune::adapters::qwenwork

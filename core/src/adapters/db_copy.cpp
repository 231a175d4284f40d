#include "adapters/db_copy.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <atomic>
#include <system_error>

#include "adapters/list_directory.hpp"
#include "platform/paths.hpp"

namespace kestrune::adapters {
namespace fs = std::filesystem;
namespace {

constexpr int64_t kPruneAgeMs = 86'400'000;

// Every copy attempt that reaches the naming step takes the next value, so two
// copies never share a name within one process (and the pid separates processes).
std::atomic<uint64_t> copy_counter{0};

fs::path with_suffix(const fs::path& path, std::string_view suffix) {
  fs::path out = path;
  out += std::string(suffix);
  return out;
}

// Copies interrupted runs left behind. Copies in use by another running scan
// are minutes old at most, so the age limit keeps them safe.
void prune_stale_copies(const fs::path& folder, std::string_view prefix) {
  auto entries = list_directory(folder);
  if (!entries) return;
  const std::string lead = fmt::format("{}-", prefix);
  const int64_t cut_off = platform::now_ms() - kPruneAgeMs;
  for (const auto& entry : *entries) {
    if (!platform::file_name_text(entry).starts_with(lead)) continue;
    struct stat st{};
    if (::stat(entry.c_str(), &st) != 0) continue;
    if (platform::mtime_ms(st) >= cut_off) continue;
    std::error_code ignored;
    fs::remove(entry, ignored);
  }
}

}  // namespace

SourceDbCopy::~SourceDbCopy() {
  if (!path_.empty()) remove_db_copy(path_);
}

void remove_db_copy(const fs::path& copy) {
  std::error_code ignored;
  fs::remove(copy, ignored);
  fs::remove(with_suffix(copy, "-wal"), ignored);
  fs::remove(with_suffix(copy, "-shm"), ignored);
  fs::remove(with_suffix(copy, "-journal"), ignored);
}

std::optional<fs::path> db_copy_folder(const platform::EnvLookup& env) {
  auto base = platform::local_app_data_dir(env);
  if (!base) return std::nullopt;
  return *base / platform::kAppFolder / "cache";
}

model::Result<SourceDbCopy> copy_source_db(const fs::path& db, std::string_view prefix,
                                           const platform::EnvLookup& env) {
  auto folder = db_copy_folder(env);
  if (!folder) return std::unexpected(model::CoreError::text(std::string(kNoCopyFolderError)));
  std::error_code ec;
  fs::create_directories(*folder, ec);
  if (ec) return std::unexpected(model::CoreError::io(*folder, ec));

  prune_stale_copies(*folder, prefix);

  const uint64_t counter = copy_counter.fetch_add(1, std::memory_order_relaxed);
  const fs::path copy =
      *folder / fmt::format("{}-{}-{}.db", prefix, static_cast<long long>(::getpid()), counter);
  const fs::path copy_wal = with_suffix(copy, "-wal");

  // A log or index left by a crashed run under this name would be applied to
  // the fresh copy when it is opened, and give wrong data.
  std::error_code ignored;
  fs::remove(copy_wal, ignored);
  fs::remove(with_suffix(copy, "-shm"), ignored);
  fs::remove(with_suffix(copy, "-journal"), ignored);

  fs::copy_file(db, copy, fs::copy_options::overwrite_existing, ec);
  if (ec) {
    remove_db_copy(copy);
    return std::unexpected(model::CoreError::io(db, ec));
  }
  // No log is normal (the product checkpointed); the copy then holds what the
  // main file holds.
  fs::copy_file(with_suffix(db, "-wal"), copy_wal, fs::copy_options::overwrite_existing, ignored);
  // A product in rollback-journal mode that is in the middle of a write may
  // already have put pages of its open transaction into the file, keeping the
  // old pages in its journal. With the journal beside it, the copy opens as a
  // database after a crash: SQLite rolls it back to the last commit. Without
  // it we would read a transaction that may never be committed, or a torn file.
  fs::copy_file(with_suffix(db, "-journal"), with_suffix(copy, "-journal"),
                fs::copy_options::overwrite_existing, ignored);
  return SourceDbCopy(copy);
}

}  // namespace kestrune::adapters

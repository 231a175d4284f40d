#pragma once
// Copies of the products' SQLite databases. A product may be writing its
// database while we read, so we never open it in place: the file and its
// write-ahead log are copied into our own cache folder and the copy is read.

#include <filesystem>
#include <string_view>

#include "model/error.hpp"
#include "platform/env.hpp"

namespace kestrune::adapters {

inline constexpr std::string_view kNoCopyFolderError = "找不到可以放数据库副本的缓存目录";

// A copy on disk, removed with its "-wal", "-shm" and "-journal" companions when the object
// goes. Declare it before the connection that reads it, so the connection is
// closed first.
class SourceDbCopy {
 public:
  explicit SourceDbCopy(std::filesystem::path path) : path_(std::move(path)) {}
  ~SourceDbCopy();
  SourceDbCopy(SourceDbCopy&& other) noexcept : path_(std::move(other.path_)) {
    other.path_.clear();
  }
  SourceDbCopy& operator=(SourceDbCopy&&) = delete;
  SourceDbCopy(const SourceDbCopy&) = delete;
  SourceDbCopy& operator=(const SourceDbCopy&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// The folder that holds the copies: <local app data>/com.vornidel.kestrune/cache;
// nothing when there is no local app data folder.
std::optional<std::filesystem::path> db_copy_folder(const platform::EnvLookup& env);

// Copies `db` and its "-wal" and "-journal" files (when there are) to
// "<prefix>-<pid>-<counter>.db" in the copy folder, after deleting the copies
// with the same prefix that were last written more than a day ago.
model::Result<SourceDbCopy> copy_source_db(const std::filesystem::path& db, std::string_view prefix,
                                           const platform::EnvLookup& env = platform::system_env());

// Deletes a copy and its "-wal", "-shm" and "-journal" companions, ignoring every error.
void remove_db_copy(const std::filesystem::path& copy);

}  // namespace kestrune::adapters

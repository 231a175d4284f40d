#pragma once
// Listing one folder of a product's store.

#include <dirent.h>
#include <sys/stat.h>

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "model/error.hpp"

namespace kestrune::adapters {

// The full paths of the folder's entries in the order the file system gives
// them ("." and ".." never among them). A folder that cannot be opened or read
// gives an Io error named after the folder's last component.
model::Result<std::vector<std::filesystem::path>> list_directory(
    const std::filesystem::path& folder);

// One entry as the listing gives it: its name, and its type where the file
// system tells it without a lookup (DT_UNKNOWN where it does not; DT_LNK for
// a link, whatever it points to).
struct FolderEntry {
  std::string name;
  unsigned char type = DT_UNKNOWN;
};

// A folder held open, so that its entries are looked at and opened by name:
// a store of thousands of transcripts is stat'ed without walking every
// transcript's whole path again. Failures give the errno.
class OpenFolder {
 public:
  static std::expected<OpenFolder, int> open(const std::filesystem::path& path);
  // `relative` below this folder (it may hold separators); links followed.
  std::expected<OpenFolder, int> open_below(const std::string& relative) const;
  // Every entry but "." and "..", sorted by name byte by byte: for the names
  // of one folder, the order of std::filesystem::path's comparison.
  std::expected<std::vector<FolderEntry>, int> entries();
  // The entry's metadata, links followed.
  std::expected<struct stat, int> stat_entry(const std::string& name) const;

  OpenFolder(OpenFolder&& other) noexcept : dir_(other.dir_) { other.dir_ = nullptr; }
  OpenFolder& operator=(OpenFolder&& other) noexcept;
  OpenFolder(const OpenFolder&) = delete;
  OpenFolder& operator=(const OpenFolder&) = delete;
  ~OpenFolder();

 private:
  explicit OpenFolder(DIR* dir) : dir_(dir) {}
  static std::expected<OpenFolder, int> from_fd(int fd);

  DIR* dir_ = nullptr;
};

}  // namespace kestrune::adapters

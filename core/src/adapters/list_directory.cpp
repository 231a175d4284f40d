/*
 * Lists folders either as full paths through std::filesystem or through OpenFolder, which owns a
 * directory stream. open() and open_below() both hand their descriptor to from_fd(), and later
 * lookups are relative to the stream's own descriptor. entries() rewinds first, so it can be
 * called again.
 */
#include "adapters/list_directory.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

namespace kestrune::adapters {

model::Result<std::vector<std::filesystem::path>> list_directory(
    const std::filesystem::path& folder) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return std::unexpected(model::CoreError::io(folder, ec));
  std::vector<fs::path> entries;
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    entries.push_back(it->path());
  }
  // increment() leaves the iterator at its end on failure, so the loop stops there.
  if (ec) return std::unexpected(model::CoreError::io(folder, ec));
  return entries;
}

// Owns fd from here on: the stream takes it over, or it is closed when fdopendir() fails. A
// negative fd is reported through errno, so nothing may run between the opening call and this one.
std::expected<OpenFolder, int> OpenFolder::from_fd(int fd) {
  if (fd < 0) return std::unexpected(errno);
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    int error = errno;
    ::close(fd);
    return std::unexpected(error);
  }
  return OpenFolder(dir);
}

std::expected<OpenFolder, int> OpenFolder::open(const std::filesystem::path& path) {
  return from_fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

std::expected<OpenFolder, int> OpenFolder::open_below(const std::string& relative) const {
  return from_fd(::openat(::dirfd(dir_), relative.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

std::expected<std::vector<FolderEntry>, int> OpenFolder::entries() {
  std::vector<FolderEntry> out;
  ::rewinddir(dir_);
  for (;;) {
    // readdir() returns null both at the end and on failure, and errno tells them apart only if
    // cleared before each call.
    errno = 0;
    const dirent* entry = ::readdir(dir_);
    if (entry == nullptr) {
      if (errno != 0) return std::unexpected(errno);
      break;
    }
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    out.push_back({entry->d_name, entry->d_type});
  }
  std::sort(out.begin(), out.end(),
            [](const FolderEntry& a, const FolderEntry& b) { return a.name < b.name; });
  return out;
}

std::expected<struct stat, int> OpenFolder::stat_entry(const std::string& name) const {
  struct stat st{};
  if (::fstatat(::dirfd(dir_), name.c_str(), &st, 0) != 0) return std::unexpected(errno);
  return st;
}

OpenFolder& OpenFolder::operator=(OpenFolder&& other) noexcept {
  // Without this test a self-move would close the stream and keep a dangling pointer.
  if (this != &other) {
    if (dir_ != nullptr) ::closedir(dir_);
    dir_ = other.dir_;
    other.dir_ = nullptr;
  }
  return *this;
}

OpenFolder::~OpenFolder() {
  if (dir_ != nullptr) ::closedir(dir_);
}

}  // namespace kestrune::adapters

#pragma once
// Path texts and file times, the way the cache and the error texts see them.

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace kestrune::platform {

// The path as UTF-8 text, invalid bytes replaced by U+FFFD. Path hashes are
// taken over this text.
std::string path_text(const std::filesystem::path& path);

// The last component ("" when there is none; "a/b/" gives "b").
std::string file_name_text(const std::filesystem::path& path);

// The last component without its last extension. A name whose only point is
// its first character, and "..", are taken whole; no name gives "".
std::string file_stem_text(const std::filesystem::path& path);

// The text after the last point of the last component, when it has one that is
// not its first character.
std::optional<std::string> extension_text(const std::filesystem::path& path);

// Last-write time in ms since the epoch, truncated toward zero (also before 1970).
int64_t mtime_ms(const struct stat& st);

// The system clock now, in whole ms since the epoch.
int64_t now_ms();

}  // namespace kestrune::platform

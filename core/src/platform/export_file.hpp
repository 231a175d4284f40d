#pragma once
// Export files: the name the page proposes, read the way the page's platform
// reads a path, and a new file that never replaces what is there.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace kestrune::platform {

// The last component of `filename` read as a Windows path: "/" and "\" both
// separate, separators at the end and "." components are dropped, a drive
// ("C:") or a share ("\\server\share") or a root is no component. Nothing when
// no component is left or when it holds ".." anywhere.
std::optional<std::string> export_file_name(std::string_view filename);

// "{stem}-{n}.{ext}", or "{stem}-{n}" for a name without extension (none, or
// only a leading point).
std::string numbered_file_name(std::string_view name, int n);

// Creates `folder`/`name`, or when that is taken the first free of its
// numbered forms 2 to 999, and writes `content` into it. Every candidate is
// created exclusively, so a file, a folder or a link (dangling too) is taken and
// never followed, truncated or replaced, and a name taken meanwhile moves the
// search on. A name that differs from one in the folder only in the case of
// ASCII letters is taken too. A write or close that fails removes the file it
// created. All taken:
// EEXIST; a NUL byte in the name: EINVAL, before anything is created.
std::expected<std::filesystem::path, std::error_code> write_new_file(
    const std::filesystem::path& folder, std::string_view name, std::string_view content);

}  // namespace kestrune::platform

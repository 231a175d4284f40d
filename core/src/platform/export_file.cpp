/*
 * Turns a proposed file name into one component and writes content to a new file under that name
 * or a numbered variant. `export_file_name` only parses text; `write_new_file` touches the disk:
 * it lists the folder once, then tries candidates in order, skipping those whose folded name is
 * listed and creating the others exclusively. The listing catches names that differ in case, the
 * exclusive open catches exact ones, so both are needed.
 */
#include "platform/export_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <unordered_set>
#include <vector>

#include "platform/paths.hpp"

namespace kestrune::platform {
namespace {

bool is_separator(char c) {
  return c == '/' || c == '\\';
}

// The pieces are views into `text` and last only as long as its buffer. Runs of separators give no
// empty pieces: `a//b\` gives `a` and `b`.
std::vector<std::string_view> components(std::string_view text) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && is_separator(text[i])) ++i;
    size_t start = i;
    while (i < text.size() && !is_separator(text[i])) ++i;
    if (i > start) out.push_back(text.substr(start, i - start));
  }
  return out;
}

bool is_drive_letter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

std::error_code os_error(int code) {
  return {code, std::generic_category()};
}

// Writes everything, going on after short writes and interruptions.
bool write_all(int fd, std::string_view content) {
  while (!content.empty()) {
    ssize_t n = ::write(fd, content.data(), content.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    content.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// ASCII letters in lower case: the page's platform tells no names apart that
// differ only so.
std::string folded(std::string_view name) {
  std::string out(name);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::unordered_set<std::string> folded_names_in(const std::filesystem::path& folder) {
  std::unordered_set<std::string> out;
  // An error ends the listing quietly with the names read so far; an exact match is then still
  // caught by the exclusive open.
  std::error_code ec;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end;
       it.increment(ec)) {
    out.insert(folded(it->path().filename().native()));
  }
  return out;
}

}  // namespace

std::optional<std::string> export_file_name(std::string_view filename) {
  std::vector<std::string_view> parts;
  if (filename.size() >= 2 && is_separator(filename[0]) && is_separator(filename[1])) {
    // A share: its server and share names are the prefix, not components.
    parts = components(filename);
    // `\\server\share\out\a.md` splits into four pieces and loses two, leaving `out` and `a.md`;
    // the minimum covers a share path with fewer than two pieces.
    parts.erase(parts.begin(), parts.begin() + std::min<size_t>(2, parts.size()));
  } else {
    if (filename.size() >= 2 && is_drive_letter(filename[0]) && filename[1] == ':') {
      filename.remove_prefix(2);
    }
    parts = components(filename);
  }
  std::erase(parts, std::string_view("."));
  if (parts.empty()) return std::nullopt;
  std::string_view name = parts.back();
  // Only the last component is checked: `a/../b.md` gives `b.md`, while `b..md` is refused.
  if (name.find("..") != std::string_view::npos) return std::nullopt;
  return std::string(name);
}

// `a.tar.gz` with 2 gives `a.tar-2.gz`, and `a.` gives `a-2.` because an empty extension still
// counts as one.
std::string numbered_file_name(std::string_view name, int n) {
  std::filesystem::path p{std::string(name)};
  std::string out = file_stem_text(p) + "-" + std::to_string(n);
  if (auto ext = extension_text(p)) out += "." + *ext;
  return out;
}

std::expected<std::filesystem::path, std::error_code> write_new_file(
    const std::filesystem::path& folder, std::string_view name, std::string_view content) {
  // The C calls end the name at a NUL: another file than the one answered.
  if (name.find('\0') != std::string_view::npos) return std::unexpected(os_error(EINVAL));
  // Report.md is taken by report.md; a name taken after this listing is still
  // caught by the exclusive creation below.
  const std::unordered_set<std::string> present = folded_names_in(folder);
  for (int n = 1; n <= 999; ++n) {
    std::string candidate_name = n == 1 ? std::string(name) : numbered_file_name(name, n);
    if (present.contains(folded(candidate_name))) continue;
    std::filesystem::path candidate = folder / candidate_name;
    int fd = -1;
    do {
      // O_EXCL makes the existence check and the creation one step; the process umask cuts down
      // the mode.
      fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return std::unexpected(os_error(errno));
    }
    if (!write_all(fd, content)) {
      // Saved first, since close and unlink may overwrite errno.
      int code = errno;
      ::close(fd);
      ::unlink(candidate.c_str());
      return std::unexpected(os_error(code));
    }
    // Some file systems report a failed write only at close, so success waits for it.
    if (::close(fd) != 0) {
      int code = errno;
      ::unlink(candidate.c_str());
      return std::unexpected(os_error(code));
    }
    return candidate;
  }
  return std::unexpected(os_error(EEXIST));
}

}  // namespace kestrune::platform

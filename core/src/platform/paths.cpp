/*
 * Splits paths into name, stem and extension, and turns file and clock times into milliseconds.
 * Stem and extension are both cut at `extension_dot` on the native bytes and converted to UTF-8
 * last, because a replaced byte grows to three and would shift the cut position.
 */
#include "platform/paths.hpp"

#include <chrono>

#include "platform/text.hpp"

namespace kestrune::platform {
namespace {

// `a/b//` gives `b`, while `/`, `a/.` and an empty path give an empty name. The loop keeps one
// character so that a root stays recognizable.
std::string last_component(const std::filesystem::path& path) {
  std::string s = path.native();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  if (s == "/" || s.empty()) return {};
  auto slash = s.rfind('/');
  std::string name = slash == std::string::npos ? s : s.substr(slash + 1);
  if (name == ".") return {};
  return name;
}

// Position of the point that starts the extension, or npos.
size_t extension_dot(const std::string& name) {
  if (name == "..") return std::string::npos;
  auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return std::string::npos;
  return dot;
}

}  // namespace

std::string path_text(const std::filesystem::path& path) {
  return utf8_lossy(path.native());
}

std::string file_name_text(const std::filesystem::path& path) {
  return utf8_lossy(last_component(path));
}

std::string file_stem_text(const std::filesystem::path& path) {
  std::string name = last_component(path);
  auto dot = extension_dot(name);
  return utf8_lossy(dot == std::string::npos ? name : name.substr(0, dot));
}

std::optional<std::string> extension_text(const std::filesystem::path& path) {
  std::string name = last_component(path);
  auto dot = extension_dot(name);
  // `a.` has an empty extension, which differs from having none, as in `a` or `.a`.
  if (dot == std::string::npos) return std::nullopt;
  return utf8_lossy(name.substr(dot + 1));
}

// 1.5 ms before the epoch is stored as -1 s plus 998,500,000 ns, which sums to -1,500,000 ns. The
// 128-bit sum keeps seconds times a billion from overflowing 64 bits.
int64_t mtime_ms(const struct stat& st) {
  // Whole nanoseconds first, then one division: C++ division truncates toward
  // zero, so 1.5 ms before the epoch gives -1.
  __int128 ns = static_cast<__int128>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
  return static_cast<int64_t>(ns / 1'000'000);
}

int64_t now_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

}  // namespace kestrune::platform

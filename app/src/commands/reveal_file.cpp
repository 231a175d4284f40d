/*
 * Shows a file in the desktop's file manager, first by a D-Bus call that takes a file URI, then by
 * opening the file's folder. Both ways start from the same absolute path, and each helper
 * program's output is discarded.
 */
#include "commands/reveal_file.hpp"

#include <filesystem>
#include <system_error>

#include "platform/process.hpp"

namespace kestrune::commands {
namespace {

namespace fs = std::filesystem;

// When the current folder cannot be read, a relative path comes back unchanged.
fs::path absolute_path(std::string_view path) {
  fs::path p{std::string(path)};
  if (p.is_absolute()) return p;
  std::error_code ec;
  fs::path cwd = fs::current_path(ec);
  return ec ? p : cwd / p;
}

bool is_unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

}  // namespace

std::string file_uri(std::string_view path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out = "file://";
  const fs::path absolute = absolute_path(path);
  // The bytes must be unsigned: from 0x80 up, a signed char would give a negative index into kHex.
  // A blank, 0x20, splits into 2 and 0 and becomes %20.
  for (unsigned char c : absolute.native()) {
    if (is_unreserved(c) || c == '/') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  return out;
}

std::vector<std::string> show_items_argv(std::string_view path) {
  // The URI holds no quote, blank or comma, so the array text parses as one item.
  return {"gdbus",
          "call",
          "--session",
          "--dest",
          "org.freedesktop.FileManager1",
          "--object-path",
          "/org/freedesktop/FileManager1",
          "--method",
          "org.freedesktop.FileManager1.ShowItems",
          "['" + file_uri(path) + "']",
          ""};
}

void reveal_file(std::string_view path) {
  if (path.empty() || path.find('\0') != std::string_view::npos) return;
  // What the helpers print is no answer of ours; their outcome is not either.
  auto shown = platform::run_process(show_items_argv(path), platform::ChildStdio::Null);
  // A helper that did not start and one that ended with another status both lead to the folder.
  if (shown && *shown == 0) return;
  fs::path folder = absolute_path(path).parent_path();
  std::error_code ec;
  if (folder.empty() || !fs::is_directory(folder, ec)) return;
  (void)platform::run_process({"xdg-open", folder.string()}, platform::ChildStdio::Null);
}

}  // namespace kestrune::commands

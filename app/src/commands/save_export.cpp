#include "commands/save_export.hpp"

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "platform/export_file.hpp"
#include "platform/os_error.hpp"
#include "platform/paths.hpp"
#include "platform/process.hpp"

namespace kestrune::commands {
namespace {

namespace fs = std::filesystem;

std::string write_failed(int code) {
  return "写入文件失败：" + platform::os_error_text(code);
}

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

std::expected<std::string, std::string> save_export_file(std::string_view filename,
                                                         std::string_view content,
                                                         const platform::EnvLookup& env) {
  // The name is judged before anything else, so a bad name creates nothing.
  std::optional<std::string> name = platform::export_file_name(filename);
  if (!name) return std::unexpected(std::string("无效的导出文件名"));
  std::optional<fs::path> home = platform::home_dir(env);
  if (!home) return std::unexpected(std::string("找不到用户主目录"));
  if (name->find('\0') != std::string::npos) return std::unexpected(write_failed(EINVAL));
  fs::path downloads = *home / "Downloads";
  std::error_code ec;
  fs::create_directories(downloads, ec);
  if (ec) return std::unexpected("无法创建下载目录：" + platform::os_error_text(ec.value()));
  auto written = platform::write_new_file(downloads, *name, content);
  if (!written) return std::unexpected(write_failed(written.error().value()));
  return platform::path_text(*written);
}

std::string file_uri(std::string_view path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out = "file://";
  const fs::path absolute = absolute_path(path);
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
  if (shown && *shown == 0) return;
  fs::path folder = absolute_path(path).parent_path();
  std::error_code ec;
  if (folder.empty() || !fs::is_directory(folder, ec)) return;
  (void)platform::run_process({"xdg-open", folder.string()}, platform::ChildStdio::Null);
}

}  // namespace kestrune::commands

/*
 * Saves an exported text in Downloads under the user's home folder, going from the name to the
 * home folder, the directory and the write, and stopping at the first failure with a text for the
 * user.
 */
#include "commands/save_export.hpp"

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "platform/export_file.hpp"
#include "platform/os_error.hpp"
#include "platform/paths.hpp"

namespace kestrune::commands {
namespace {

namespace fs = std::filesystem;

std::string write_failed(int code) {
  return "写入文件失败：" + platform::os_error_text(code);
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
  // A NUL would end the name early in the system calls, so it is refused here, and reported as a
  // failed write with EINVAL.
  if (name->find('\0') != std::string::npos) return std::unexpected(write_failed(EINVAL));
  fs::path downloads = *home / "Downloads";
  std::error_code ec;
  // A folder that already exists is no error.
  fs::create_directories(downloads, ec);
  if (ec) return std::unexpected("无法创建下载目录：" + platform::os_error_text(ec.value()));
  // The name may be changed when taken, so the answer uses the path that was really written.
  auto written = platform::write_new_file(downloads, *name, content);
  if (!written) return std::unexpected(write_failed(written.error().value()));
  return platform::path_text(*written);
}

}  // namespace kestrune::commands

#include "updater/launch.hpp"

#include <system_error>

#include "platform/os_error.hpp"
#include "platform/paths.hpp"
#include "platform/process.hpp"

namespace kestrune::updater {
namespace {

// ' and the four quotation marks U+2018 to U+201B, in UTF-8.
constexpr std::string_view kQuotes[] = {"'", "\u2018", "\u2019", "\u201A", "\u201B"};

std::string ascii_lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

}  // namespace

std::string escape_single_quotes(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 8);
  for (size_t i = 0; i < text.size();) {
    bool quoted = false;
    for (std::string_view q : kQuotes) {
      if (text.substr(i).starts_with(q)) {
        out.append(q).append(q);
        i += q.size();
        quoted = true;
        break;
      }
    }
    if (!quoted) out.push_back(text[i++]);
  }
  return out;
}

std::string setup_script(std::string_view installer, std::string_view program) {
  std::string p = escape_single_quotes(program);
  return "Start-Sleep -Milliseconds 600; Start-Process -FilePath '" +
         escape_single_quotes(installer) + "' -ArgumentList '/S' -Wait; if (Test-Path '" + p +
         "') { Start-Process -FilePath '" + p + "' }";
}

std::filesystem::path running_program_path() {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::path() : path;
}

std::expected<void, std::string> launch_installer(UpdateHost& host,
                                                  const std::filesystem::path& installer) {
  std::string kind = ascii_lower(platform::extension_text(installer).value_or(""));
  std::string path = platform::path_text(installer);
  std::vector<std::string> argv;
  std::string failure;
  if (kind == "msi") {
    argv = {"msiexec", "/i", path, "/passive"};
    failure = "无法启动 MSI 安装程序：";
  } else if (kind == "exe") {
    std::string script = setup_script(path, platform::path_text(running_program_path()));
    argv = {"powershell", "-NoProfile", "-WindowStyle", "Hidden", "-Command", std::move(script)};
    failure = "无法启动安装程序：";
  } else {
    return std::unexpected("不支持的 Windows 安装包格式：." + kind);
  }
  if (auto started = platform::start_process(argv, platform::ChildStdio::Null); !started) {
    return std::unexpected(failure + platform::os_error_text(started.error().value()));
  }
  host.request_exit(0);
  return {};
}

}  // namespace kestrune::updater

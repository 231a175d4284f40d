#pragma once
// The work of `save_export` and `reveal_in_finder`: a text saved into the
// user's Downloads folder under a free name, and that file shown in the file
// manager.

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "platform/env.hpp"

namespace kestrune::commands {

// Saves `content` byte for byte as home/Downloads/<last component of
// `filename`>, numbered -2 to -999 when taken; gives the file's full path.
// Failures: "无效的导出文件名", "找不到用户主目录", "无法创建下载目录：{error}",
// "写入文件失败：{error}". Downloads is always that literal name under the
// home folder; the desktop's own setting for it is not read.
std::expected<std::string, std::string> save_export_file(
    std::string_view filename, std::string_view content,
    const platform::EnvLookup& env = platform::system_env());

// "file://" and the path made absolute against the current folder, every byte
// but the unreserved characters and "/" percent-encoded.
std::string file_uri(std::string_view path);

// The programs reveal_file starts, in order: the file manager's ShowItems over
// D-Bus, then, when that fails, xdg-open of the file's folder.
std::vector<std::string> show_items_argv(std::string_view path);

// Shows the file in the file manager and waits for the program to end. When
// the D-Bus call fails, opens the file's folder instead, and only when it is an
// existing folder: a file is never handed to xdg-open, which would open or run
// it. An empty path, or one with a NUL byte, starts nothing. Never fails.
void reveal_file(std::string_view path);

}  // namespace kestrune::commands

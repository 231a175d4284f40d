#pragma once
// The work of `save_export`: a text saved into the user's Downloads folder
// under a free name.

#include <expected>
#include <string>
#include <string_view>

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

}  // namespace kestrune::commands

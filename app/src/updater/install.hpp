#pragma once
// install_update: download the installer into our private update folder,
// verify its digest, start it.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "updater/config.hpp"
#include "updater/host.hpp"

namespace kestrune::updater {

inline constexpr std::string_view kUpdateFolder = "kestrune-update";

// The update folder of `config`: "kestrune-update" in our folder under the
// folder base; none without a base.
std::optional<std::filesystem::path> update_folder(const UpdaterConfig& config);

// The installer's file name from its address: the last path segment before
// any "?" or "#", only ASCII letters, digits, "-", "." and "_" kept;
// "Kestrune-setup.exe" when nothing is left.
std::string installer_file_name(std::string_view address);

// The whole download, verification and start. One install runs at a time per
// user; a second one is refused while the first runs. Success means that the
// installer runs and the host has been asked to end.
std::expected<void, std::string> run_install_update(UpdateHost& host, const UpdaterConfig& config,
                                                    std::string_view download_url,
                                                    std::optional<std::string_view> sha256);

}  // namespace kestrune::updater

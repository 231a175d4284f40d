#pragma once
// Everything about the application that is fixed when it is built and that the
// front ends need before they create anything: identity, the one window, where
// the page comes from, the permission table, the embedded page and its icon.

#include <optional>
#include <string>
#include <vector>

#include "shell/asset_table.hpp"
#include "shell/permissions.hpp"

namespace kestrune::shell {

struct WindowConfig {
  std::string label = "main";
  std::string url = "index.html";
  std::string title = "Kestrune";
  int width = 1440;
  int height = 900;
  int min_width = 960;
  int min_height = 600;
  bool centered = true;
  bool visible = true;
  bool focus = true;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  // Set-up turns these off once the window exists; the page draws its own bar.
  bool decorations = true;
  bool shadow = true;
  bool fullscreen = false;
  bool maximized = false;
  bool always_on_top = false;
  bool transparent = false;
  bool skip_taskbar = false;
  bool content_protected = false;
  bool zoom_hotkeys = false;
  bool incognito = false;
};

struct SemanticVersion {
  int major = 0;
  int minor = 0;
  int patch = 0;
  bool operator==(const SemanticVersion&) const = default;
};

struct PackageInfo {
  std::string name;
  std::string version_text;
  SemanticVersion version;
  std::string description;
  std::string package_word;
};

struct AppContext {
  std::string product_name;
  std::string identifier;
  std::vector<WindowConfig> windows;
  // Only a build configured with KESTRUNE_DEV_PAGE=ON loads its page from the
  // development server; every other build takes the embedded assets alone.
  std::optional<std::string> dev_url;
  std::vector<std::string> bundle_icons;
  PackageInfo package;
  AssetTable assets;
  const PermissionTable* permissions;
  // The window icon: the page's "/app-icon.png", when the build has one.
  std::optional<std::string> icon_png;

  const WindowConfig& main_window() const { return windows.front(); }
};

// The context of this build over the given page table.
AppContext build_app_context(std::span<const AssetEntry> assets = page_assets());

// build_app_context on a thread of its own with an 8 MiB stack, joined before
// returning. A thread that cannot be started ends the process with "unable to
// create thread with 8MiB stack"; a construction without a result, with a line
// on stderr and status 101.
AppContext build_app_context_on_own_thread();

}  // namespace kestrune::shell

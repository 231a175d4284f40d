/*
 * Decides whether a page's call may run. The static lists of plugin commands are flattened by
 * resolve() into one table keyed by full command name, which window_permissions() builds on first
 * use and then shares. check_permission() looks a call up there and accepts it as soon as one
 * grant fits both its origin and its window. The result is inverted from what one might expect:
 * nullopt means allowed, a string is the refusal.
 */
#include "shell/permissions.hpp"

#include <fnmatch.h>

#include <initializer_list>

namespace kestrune::shell {

namespace {

// Owns no text: the views point at string literals, and the array behind each list lives as long
// as the static object it initialises.
struct PluginGrants {
  std::string_view plugin;
  std::initializer_list<std::string_view> commands;
};

// The default set of each plugin: what it allows without asking.
const PluginGrants kDefaultSets[] = {
    {"path",
     {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
      "resolve_directory", "resolve_external_bin"}},
    {"event", {"emit", "emit_to", "listen", "unlisten"}},
    {"window",
     {"activity_name",      "available_monitors", "current_monitor", "cursor_position",
      "get_all_windows",    "inner_position",     "inner_size",      "internal_toggle_maximize",
      "is_always_on_top",   "is_closable",        "is_decorated",    "is_enabled",
      "is_focused",         "is_fullscreen",      "is_maximizable",  "is_maximized",
      "is_minimizable",     "is_minimized",       "is_resizable",    "is_visible",
      "monitor_from_point", "outer_position",     "outer_size",      "primary_monitor",
      "scale_factor",       "scene_identifier",   "theme",           "title"}},
    {"webview",
     {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
    {"app",
     {"bundle_type", "identifier", "name", "register_listener", "remove_listener",
      "supports_multiple_windows", "version", "shell_version"}},
    {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
    {"resources", {"close"}},
    {"menu",
     {"append",
      "create_default",
      "get",
      "insert",
      "is_checked",
      "is_enabled",
      "items",
      "new",
      "popup",
      "prepend",
      "remove",
      "remove_at",
      "set_accelerator",
      "set_as_app_menu",
      "set_as_help_menu_for_nsapp",
      "set_as_window_menu",
      "set_as_windows_menu_for_nsapp",
      "set_checked",
      "set_enabled",
      "set_icon",
      "set_text",
      "text"}},
    {"tray",
     {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_icon_templated",
      "set_icon_with_as_template", "set_menu", "set_native_icon", "set_show_menu_on_left_click",
      "set_show_menu_on_right_click", "set_temp_dir_path", "set_title", "set_tooltip",
      "set_visible", "show_menu"}},
};

// The window operations granted one by one beyond the default sets (the page
// draws its own title bar). is_maximized is in the default set too, so it
// holds two grants.
const PluginGrants kExtraGrants[] = {
    {"window", {"minimize", "toggle_maximize", "close", "start_dragging", "is_maximized"}},
};

// Each Grant keeps a view of this literal, which lasts for the whole run. It holds no wildcard, so
// fnmatch accepts just the label "main".
constexpr std::string_view kWindowPattern = "main";

// {"window", {"minimize"}} becomes the key "plugin:window|minimize". The plugin is part of the
// key, so set_title granted to tray does not open "plugin:window|set_title".
PermissionTable resolve() {
  PermissionTable table;
  auto add = [&](const PluginGrants& grants) {
    for (std::string_view command : grants.commands) {
      std::string name = "plugin:";
      name += grants.plugin;
      name += '|';
      name += command;
      // Appends rather than replaces, so a command listed in both sets keeps every grant. The true
      // makes each one local only, so with this table a call that is not local is always refused.
      table[name].push_back(Grant{true, kWindowPattern});
    }
  };
  for (const auto& set : kDefaultSets) add(set);
  for (const auto& set : kExtraGrants) add(set);
  return table;
}

}  // namespace

const PermissionTable& window_permissions() {
  // Initialisation of a local static is thread-safe, and the reference stays valid until the
  // program's static objects are destroyed.
  static const PermissionTable table = resolve();
  return table;
}

std::optional<std::string> check_permission(const PermissionTable& table, std::string_view name,
                                            std::string_view window_label, bool local) {
  // A call that is not local gets no such pass: its unprefixed name goes on to the lookup and is
  // refused unless the table has it.
  if (local && !name.starts_with("plugin:")) return std::nullopt;
  if (const auto it = table.find(name); it != table.end()) {
    const std::string label(window_label);
    for (const Grant& grant : it->second) {
      // fnmatch needs null-terminated text, which a string_view does not promise, hence the copies
      // of label and pattern. It returns 0 for a match.
      const std::string pattern(grant.window_pattern);
      if ((local || !grant.local_only) && fnmatch(pattern.c_str(), label.c_str(), 0) == 0) {
        return std::nullopt;
      }
    }
  }
  // Reached both for a name without an entry and for one whose grants all failed, so the text does
  // not tell the two apart.
  std::string refusal = "Command ";
  refusal += name;
  refusal += " not allowed by ACL";
  return refusal;
}

}  // namespace kestrune::shell

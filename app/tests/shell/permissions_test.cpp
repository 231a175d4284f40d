/*
 * Checks the permission table and the function that consults it, without routing any call. Each
 * test goes through one helper that puts the shared table behind a command name, a window label
 * and a local flag. An empty answer means the call may go on, while a text is the refusal the page
 * would be shown. The last test reads the table itself, so a grant added or lost by accident shows
 * up even if no other test names it.
 */
#include "shell/permissions.hpp"

#include <gtest/gtest.h>

namespace kestrune::shell {
namespace {

std::optional<std::string> check(std::string_view name, std::string_view window = "main",
                                 bool local = true) {
  return check_permission(window_permissions(), name, window, local);
}

TEST(Permissions, TheWindowOperationsOfTheTitleBarPassFromMain) {
  for (const char* name :
       {"plugin:window|minimize", "plugin:window|toggle_maximize", "plugin:window|close",
        "plugin:window|start_dragging", "plugin:window|is_maximized",
        "plugin:window|internal_toggle_maximize", "plugin:event|listen", "plugin:event|unlisten",
        "plugin:event|emit", "plugin:app|version", "plugin:app|shell_version"}) {
    EXPECT_EQ(check(name), std::nullopt) << name;
  }
}

TEST(Permissions, OperationsOutsideTheGrantsAreRefusedByName) {
  for (const char* name :
       {"plugin:window|set_title", "plugin:window|maximize", "plugin:window|unmaximize",
        "plugin:window|hide", "plugin:window|show", "plugin:window|create",
        "plugin:webview|create_webview", "plugin:app|app_show", "plugin:nope|x", "plugin:"}) {
    EXPECT_EQ(check(name), "Command " + std::string(name) + " not allowed by ACL");
  }
}

TEST(Permissions, SystemCommandsNeedALocalPage) {
  // The table holds only names starting with "plugin:", so a system command passes by being local,
  // not by having a grant.
  EXPECT_EQ(check("scan"), std::nullopt);
  EXPECT_EQ(check("Scan"), std::nullopt);  // the dispatcher, not the check, refuses it
  EXPECT_EQ(check("scan", "main", false), "Command scan not allowed by ACL");
  EXPECT_EQ(check("install_update", "main", false), "Command install_update not allowed by ACL");
}

TEST(Permissions, GrantsHoldOnlyForMainAndLocalPages) {
  EXPECT_EQ(check("plugin:window|minimize", "other"),
            "Command plugin:window|minimize not allowed by ACL");
  EXPECT_EQ(check("plugin:event|listen", "main", false),
            "Command plugin:event|listen not allowed by ACL");
  // "mainx" starts with "main", so this fails if the window pattern is ever matched as a prefix.
  EXPECT_EQ(check("plugin:event|listen", "mainx"),
            "Command plugin:event|listen not allowed by ACL");
}

TEST(Permissions, TheTableHasTheGrantedCommandsAlone) {
  const PermissionTable& table = window_permissions();
  EXPECT_EQ(table.size(), 101u);
  size_t per_plugin[9] = {};
  const char* plugins[9] = {"app",       "event", "image",   "menu",  "path",
                            "resources", "tray",  "webview", "window"};
  for (const auto& [name, grants] : table) {
    ASSERT_TRUE(name.starts_with("plugin:")) << name;
    // The nine tallies expected below add up to 101, the size of the table, so a grant for a tenth
    // plugin cannot slip in unnoticed.
    for (int i = 0; i < 9; ++i) {
      if (name.starts_with("plugin:" + std::string(plugins[i]) + "|")) ++per_plugin[i];
    }
    for (const Grant& g : grants) {
      EXPECT_TRUE(g.local_only);
      EXPECT_EQ(g.window_pattern, "main");
    }
    EXPECT_EQ(grants.size(), name == "plugin:window|is_maximized" ? 2u : 1u) << name;
  }
  const size_t expected[9] = {8, 4, 5, 22, 9, 1, 16, 4, 32};
  for (int i = 0; i < 9; ++i) EXPECT_EQ(per_plugin[i], expected[i]) << plugins[i];
}

}  // namespace
}  // namespace kestrune::shell

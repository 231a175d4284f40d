#pragma once
// The commands that the page may call: the window's capability resolved into
// one table at build time, and the check made for every call.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrune::shell {

// One permission that allows a command: where it holds.
struct Grant {
  bool local_only = true;           // pages served by the application itself
  std::string_view window_pattern;  // matched against the calling window's label
};

// Full command name ("plugin:window|minimize") to its grants. Nothing is denied
// and nothing carries a scope, so the table is all there is.
using PermissionTable = std::map<std::string, std::vector<Grant>, std::less<>>;

// The table of the window `main`: the default sets of the nine built-in plugins
// and the four window operations beyond them. Built once, never changed.
const PermissionTable& window_permissions();

// The refusal text of `name` ("Command {name} not allowed by ACL"), or none
// when the call may run. The system's own commands (no "plugin:" prefix) need
// no grant from a local page and are never in the table.
std::optional<std::string> check_permission(const PermissionTable& table, std::string_view name,
                                            std::string_view window_label, bool local);

}  // namespace kestrune::shell

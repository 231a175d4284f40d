#pragma once
// The work of `reveal_in_finder`: a file shown in the desktop's file manager.

#include <string>
#include <string_view>
#include <vector>

namespace kestrune::commands {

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

// kestrune-cli: the core without a window, for development and scripting.

#include <cstdio>
#include <string_view>

namespace {

constexpr std::string_view kUsage =
    "usage: kestrune-cli <command> [options]\n"
    "\n"
    "commands:\n"
    "  sync [--cache FILE] [--agent NAME]... [--root NAME=DIR]... [--force]\n"
    "      synchronise the cache from the agents' stores and print the reports as JSON\n";

}  // namespace

int main(int argc, char** argv) {
  std::fputs(kUsage.data(), argc > 1 && std::string_view(argv[1]) != "--help" ? stderr : stdout);
  return argc > 1 && std::string_view(argv[1]) != "--help" ? 2 : 0;
}

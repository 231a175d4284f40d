#pragma once
// One call of the page, as both front ends hand it to the shell's core: the
// command layer's call, with who sent it.

#include <cstdint>
#include <string>

#include "commands/call.hpp"

namespace kestrune::shell {

// Every page the shell serves gets one id for its life (a reload is a new page).
using PageId = uint64_t;

struct PageCall {
  std::string window_label;
  // Served by the application itself (our scheme, or our loopback origin).
  bool local = false;
  PageId page = 0;
  commands::Call call;
};

}  // namespace kestrune::shell

#pragma once
// The system's error texts: an errno shown the one way every error text of
// the program shows it.

#include <string>

namespace kestrune::platform {

// The system's own text for an errno value, as "<text> (os error N)".
std::string os_error_text(int os_errno);

}  // namespace kestrune::platform

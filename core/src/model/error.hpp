#pragma once
// The core's one error type, as the layers above platform/ name it.

#include "platform/error.hpp"

namespace kestrune::model {

using platform::CoreError;
using platform::Result;
using platform::text_error;

}  // namespace kestrune::model

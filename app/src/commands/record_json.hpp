#pragma once
// The turn records' JSON forms are declared with all the others in
// json_forms.hpp; this header stays for the code that includes it by the
// records' name.

#include "commands/json_forms.hpp"

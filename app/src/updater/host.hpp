#pragma once
// What the updater needs of the program around it: events to the page and
// the request to end once an installer has started.

#include <string>
#include <string_view>

namespace kestrune::updater {

class UpdateHost {
 public:
  virtual ~UpdateHost() = default;
  // Sends the JSON text to whoever listens for `event`; never blocks on them.
  virtual void emit(std::string_view event, std::string json) = 0;
  // Asks the program to end with `code` as soon as it can; returns at once.
  virtual void request_exit(int code) = 0;
};

}  // namespace kestrune::updater

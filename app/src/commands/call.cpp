#include "commands/call.hpp"

namespace kestrune::commands {

Reply& Reply::operator=(Reply&& other) noexcept {
  if (this != &other) {
    if (sink_) std::exchange(sink_, nullptr)(std::unexpected(std::string(kDroppedReplyText)));
    sink_ = std::exchange(other.sink_, nullptr);
  }
  return *this;
}

Reply::~Reply() {
  if (sink_) sink_(std::unexpected(std::string(kDroppedReplyText)));
}

void Reply::send(Answer answer) {
  if (!sink_) return;
  // Cleared before the call: a sink that drops the reply must not answer twice.
  auto sink = std::exchange(sink_, nullptr);
  sink(std::move(answer));
}

}  // namespace kestrune::commands

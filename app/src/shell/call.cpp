/*
 * Holds a callback for one outcome: answer() uses it up, and a Responder destroyed or overwritten
 * while still holding it delivers an error text instead.
 */
#include "shell/call.hpp"

namespace kestrune::shell {

Responder::Responder(std::string name, Deliver deliver)
    : name_(std::move(name)), deliver_(std::move(deliver)) {}

Responder::Responder(Responder&& other) noexcept
    : name_(std::move(other.name_)), deliver_(std::move(other.deliver_)) {
  // Moving need not leave the source empty; without this its destructor could deliver too.
  other.deliver_ = nullptr;
}

Responder& Responder::operator=(Responder&& other) noexcept {
  if (this != &other) {
    if (deliver_) deliver_(std::unexpected(dropped_text(name_)));
    name_ = std::move(other.name_);
    deliver_ = std::move(other.deliver_);
    other.deliver_ = nullptr;
  }
  return *this;
}

Responder::~Responder() {
  if (deliver_) deliver_(std::unexpected(dropped_text(name_)));
}

void Responder::answer(Outcome outcome) {
  if (!deliver_) return;
  // Taken out first, so a repeated answer(), even from inside the callback, finds nothing.
  Deliver deliver = std::move(deliver_);
  deliver_ = nullptr;
  deliver(std::move(outcome));
}

std::string dropped_text(std::string_view name) {
  return "Command " + std::string(name) + " ended without an answer";
}

std::string not_found_text(std::string_view name) {
  return "Command " + std::string(name) + " not found";
}

}  // namespace kestrune::shell

#pragma once
// One call of the page, as both front ends hand it to the shell's core.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

namespace kestrune::shell {

// Every page the shell serves gets one id for its life (a reload is a new page).
using PageId = uint64_t;

// A call's arguments: a JSON text, or the bytes of a payload that is not JSON.
using Arguments = std::variant<std::string, std::vector<uint8_t>>;

// The answer: a JSON text, or an error text.
using Outcome = std::expected<std::string, std::string>;

// The one-shot channel back to the page. Answered at most once, from any
// thread; dropped unanswered, it answers an error, so a page never waits for a
// call that nobody will answer.
class Responder {
 public:
  using Deliver = std::function<void(Outcome)>;

  Responder(std::string name, Deliver deliver);
  Responder(Responder&& other) noexcept;
  Responder& operator=(Responder&&) noexcept;
  Responder(const Responder&) = delete;
  Responder& operator=(const Responder&) = delete;
  ~Responder();

  void answer(Outcome outcome);
  void ok(std::string json) { answer(std::move(json)); }
  void fail(std::string text) { answer(std::unexpected(std::move(text))); }
  bool answered() const { return !deliver_; }

 private:
  std::string name_;
  Deliver deliver_;
};

// The error that a call dropped unanswered receives.
std::string dropped_text(std::string_view name);

struct PageCall {
  std::string window_label;
  // Served by the application itself (our scheme, or our loopback origin).
  bool local = false;
  PageId page = 0;
  std::string name;
  Arguments arguments;
  Responder reply;
};

// "Command {name} not found".
std::string not_found_text(std::string_view name);

}  // namespace kestrune::shell

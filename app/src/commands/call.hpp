#pragma once
// One call of a command as a front end delivers it: the name, the arguments
// and a reply channel that is answered exactly once, from any thread.

#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

namespace kestrune::commands {

// What a command answers: JSON text, or an error text (which the front end
// sends to the page as a JSON string).
using Answer = std::expected<std::string, std::string>;

// The call's arguments: a JSON text (an object keyed by argument name) or a
// raw byte payload, which no command of ours accepts.
struct Arguments {
  enum class Kind { Json, Bytes };
  Kind kind = Kind::Json;
  std::string data = "{}";

  static Arguments json(std::string text) { return {Kind::Json, std::move(text)}; }
  static Arguments bytes(std::string payload) { return {Kind::Bytes, std::move(payload)}; }
};

// The reply channel. Move-only; the first answer goes to the sink and later
// ones are dropped. A reply destroyed unanswered answers kDroppedReplyText, so
// a page never waits forever on a call that a bug or a crash path lost.
class Reply {
 public:
  using Sink = std::function<void(Answer)>;

  Reply() = default;
  explicit Reply(Sink sink) : sink_(std::move(sink)) {}
  Reply(Reply&& other) noexcept : sink_(std::exchange(other.sink_, nullptr)) {}
  Reply& operator=(Reply&& other) noexcept;
  Reply(const Reply&) = delete;
  Reply& operator=(const Reply&) = delete;
  ~Reply();

  void send(Answer answer);
  void ok(std::string json) { send(std::move(json)); }
  void fail(std::string text) { send(std::unexpected(std::move(text))); }

  // True until the first answer.
  bool pending() const { return static_cast<bool>(sink_); }

 private:
  Sink sink_;
};

inline constexpr std::string_view kDroppedReplyText = "command ended without an answer";

struct Call {
  std::string name;
  Arguments arguments;
  Reply reply;
};

}  // namespace kestrune::commands

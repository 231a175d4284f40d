/*
 * Builds the state that connections share and keeps its lists within their caps. Strangers and
 * streams are held weakly, so an entry may have expired and is locked before use. Connections are
 * owned by their list until closed.
 */
#include "shell/http/server_state.hpp"

#include "shell/http/access.hpp"
#include "shell/http/connection.hpp"
#include "shell/http/event_stream.hpp"
#include "shell/http/limits.hpp"

namespace kestrune::shell::http {

// io refers into loop, so loop must stay declared before it in the struct.
ServerState::ServerState(const AppContext& c, EventHub& h, CallRouter& r, std::string t)
    : context(c),
      hub(h),
      router(r),
      token(t.empty() ? generate_token() : std::move(t)),
      loop(std::make_shared<boost::asio::io_context>(1)),
      io(*loop),
      budget(std::make_shared<BodyBudget>(kBodyBudget)) {}

ServerState::Strangers::iterator ServerState::admit_stranger(const std::shared_ptr<Connection>& c) {
  while (strangers.size() >= kMaxStrangers) drop_oldest_stranger();
  // The iterator stays valid while other strangers come and go, as std::list guarantees.
  return strangers.insert(strangers.end(), c);
}

void ServerState::drop_oldest_stranger() {
  if (strangers.empty()) return;
  // Closing takes it off the list.
  if (auto oldest = strangers.front().lock())
    oldest->close();
  else
    strangers.pop_front();
}

void ServerState::add_stream(const std::string& cookie, const std::shared_ptr<Stream>& stream) {
  auto& list = streams[cookie];
  // Expired entries go first, so that they don't count towards the cap and cost a live stream its
  // place.
  std::erase_if(list, [](const std::weak_ptr<Stream>& w) { return w.expired(); });
  list.push_back(stream);
  while (list.size() > kMaxStreamsPerCookie) {
    if (auto oldest = list.front().lock()) oldest->close();
    list.pop_front();
  }
}

void ServerState::close_all() {
  for (auto& [cookie, list] : streams)
    for (auto& w : list)
      if (auto s = w.lock()) s->close();
  streams.clear();
  // Closing takes each connection off the list.
  while (!connections.empty()) {
    // The copy keeps the connection alive while close() takes it off the list.
    auto c = connections.front();
    c->close();
    if (!connections.empty() && connections.front() == c) connections.pop_front();
  }
  strangers.clear();
}

}  // namespace kestrune::shell::http

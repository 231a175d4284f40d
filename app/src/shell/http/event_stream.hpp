#pragma once
// One open /events stream of the loopback server: the connection it took
// over, the frames queued for it, and the comment that keeps it alive.

// Asio 1.74 uses std::exchange without including <utility> itself.
// clang-format off
#include <utility>
// clang-format on

#include <boost/asio.hpp>
#include <deque>
#include <memory>
#include <string>

#include "shell/event_hub.hpp"

namespace kestrune::shell::http {

// One event as a text/event-stream frame.
std::string frame_of(const std::string& event, const std::string& json);

// The hub delivers on any thread; the frames are written on the loop, each
// within the write deadline, or the stream ends with what it had queued.
class Stream final : public PageSink, public std::enable_shared_from_this<Stream> {
 public:
  Stream(EventHub& hub, std::weak_ptr<boost::asio::io_context> loop,
         boost::asio::ip::tcp::socket socket);

  // On the loop: the answer's head and the `ready` frame, then the rest.
  void start(PageId page);
  void deliver(const std::string& event, const std::string& json) override;
  // On the loop. Frames not yet written go at once; the one being written
  // goes when its write ends.
  void close();

 private:
  void queue(std::string bytes);
  void write_next();
  void keep_alive();

  EventHub& hub_;
  std::weak_ptr<boost::asio::io_context> loop_;
  boost::asio::ip::tcp::socket socket_;
  boost::asio::steady_timer timer_;
  boost::asio::steady_timer write_timer_;
  std::deque<std::string> pending_;
  bool writing_ = false;
  bool closed_ = false;
  PageId page_ = 0;
};

}  // namespace kestrune::shell::http

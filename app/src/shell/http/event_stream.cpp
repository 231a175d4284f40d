/*
 * Writes a page's events to its socket as a server-sent event stream. deliver() may run on any
 * thread and only posts a finished frame to the loop, where queue() appends it and write_next()
 * sends the frames one at a time. Closing, whether from a failed write or an expired write
 * deadline, also takes the page off the hub.
 */
#include "shell/http/event_stream.hpp"

#include <chrono>

#include "shell/http/limits.hpp"
#include "shell/http/security_headers.hpp"

namespace kestrune::shell::http {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using error_code = boost::system::error_code;

std::string frame_of(const std::string& event, const std::string& json) {
  std::string frame = "event: " + event + "\n";
  // A JSON text written compactly has no line break; one that has is split
  // so that the frame stays intact.
  size_t start = 0;
  while (true) {
    const size_t end = json.find('\n', start);
    // For "a\nb" this writes "data: a" and "data: b". On the last piece end is npos, and substr
    // stops at the end of the text.
    frame += "data: " + json.substr(start, end - start) + "\n";
    if (end == std::string::npos) break;
    start = end + 1;
  }
  frame += "\n";
  return frame;
}

Stream::Stream(EventHub& hub, std::weak_ptr<asio::io_context> loop, tcp::socket socket)
    : hub_(hub),
      loop_(std::move(loop)),
      socket_(std::move(socket)),
      timer_(socket_.get_executor()),
      write_timer_(socket_.get_executor()) {}

void Stream::start(PageId page) {
  // Set before anything is queued, since close() needs it to unregister the page.
  page_ = page;
  std::string head = "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\n";
  for (const auto& [name, value] : kSecurityHeaders)
    head.append(name).append(": ").append(value).append("\r\n");
  head += "X-Accel-Buffering: no\r\nConnection: close\r\n\r\n";
  queue(std::move(head) + "event: ready\ndata: {\"page\":" + std::to_string(page) + "}\n\n");
  keep_alive();
}

void Stream::deliver(const std::string& event, const std::string& json) {
  auto loop = loop_.lock();
  if (!loop) return;
  // post never runs the handler inline, so the hub's lock is not held while the socket is touched.
  asio::post(*loop, [self = shared_from_this(), frame = frame_of(event, json)]() mutable {
    self->queue(std::move(frame));
  });
}

void Stream::close() {
  if (closed_) return;
  closed_ = true;
  timer_.cancel();
  write_timer_.cancel();
  error_code ec;
  socket_.shutdown(tcp::socket::shutdown_both, ec);
  socket_.close(ec);
  // The front frame stays while a write is running, because the write reads its bytes in place;
  // the write's handler pops it.
  if (pending_.size() > 1) pending_.erase(std::next(pending_.begin()), pending_.end());
  if (!writing_) pending_.clear();
  hub_.close_page(page_);
}

void Stream::queue(std::string bytes) {
  if (closed_) return;
  pending_.push_back(std::move(bytes));
  if (!writing_) write_next();
}

void Stream::write_next() {
  if (pending_.empty() || closed_) {
    writing_ = false;
    pending_.clear();
    return;
  }
  writing_ = true;
  write_timer_.expires_after(kWriteDeadline);
  // Holds the stream weakly, so a waiting deadline does not extend its life; the pending write
  // does that.
  write_timer_.async_wait([weak = weak_from_this()](error_code ec) {
    if (ec) return;
    if (auto self = weak.lock()) self->close();
  });
  asio::async_write(socket_, asio::buffer(pending_.front()),
                    [self = shared_from_this()](error_code ec, size_t) {
                      self->write_timer_.cancel();
                      self->pending_.pop_front();
                      if (ec) {
                        // Cleared before close(), which then empties the whole queue.
                        self->writing_ = false;
                        return self->close();
                      }
                      self->write_next();
                    });
}

void Stream::keep_alive() {
  timer_.expires_after(kKeepAlive);
  // This wait owns the stream, keeping it alive between events until close() cancels the timer.
  timer_.async_wait([self = shared_from_this()](error_code ec) {
    if (ec || self->closed_) return;
    self->queue(": keep-alive\n\n");
    self->keep_alive();
  });
}

}  // namespace kestrune::shell::http

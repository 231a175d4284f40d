/*
 * Fills a fixed buffer with read() and cuts it at line feeds, with begin_ and end_ marking the
 * bytes not yet handed out. A line that spans several reads is pieced together in the caller's
 * string, so the buffer size does not limit its length.
 */
#include "adapters/qwenwork/line_reader.hpp"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstring>

namespace kestrune::adapters::qwenwork {

model::Result<LineReader> LineReader::open(const std::filesystem::path& path, size_t buffer_size) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::unexpected(model::CoreError::io(path, errno));
  return LineReader(fd, path, buffer_size);
}

LineReader::LineReader(int fd, std::filesystem::path path, size_t buffer_size)
    : fd_(fd), path_(std::move(path)), buffer_(buffer_size) {}

LineReader::LineReader(LineReader&& other) noexcept
    : fd_(other.fd_),
      path_(std::move(other.path_)),
      buffer_(std::move(other.buffer_)),
      begin_(other.begin_),
      end_(other.end_),
      eof_(other.eof_) {
  // The destructor closes a descriptor that is not negative, so the moved-from reader must give
  // its own up or the file would be closed twice.
  other.fd_ = -1;
}

LineReader::~LineReader() {
  if (fd_ >= 0) ::close(fd_);
}

model::Result<bool> LineReader::next(std::string& line) {
  line.clear();
  for (;;) {
    if (begin_ < end_) {
      const char* start = buffer_.data() + begin_;
      size_t avail = end_ - begin_;
      if (const void* nl = std::memchr(start, '\n', avail)) {
        size_t n = static_cast<const char*>(nl) - start + 1;
        line.append(start, n);
        begin_ += n;
        return true;
      }
      // With a buffer of 4, "abcdef\n" arrives as "abcd" and then "ef\n", and both parts end up in
      // `line`.
      line.append(start, avail);
      begin_ = end_;
    }
    // A last line without a line feed still counts; the call after it finds `line` empty and gives
    // false.
    if (eof_) return !line.empty();
    ssize_t got;
    do {
      got = ::read(fd_, buffer_.data(), buffer_.size());
    } while (got < 0 && errno == EINTR);
    if (got < 0) return std::unexpected(model::CoreError::io(path_, errno));
    begin_ = 0;
    end_ = static_cast<size_t>(got);
    if (got == 0) eof_ = true;
  }
}

}  // namespace kestrune::adapters::qwenwork

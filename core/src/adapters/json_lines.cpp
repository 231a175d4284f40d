/*
 * Hands out a file's lines one by one with little copying. next() drops byte-order marks and blank
 * lines from what next_raw_line() finds; that one refills the chunk and searches it for line
 * feeds. A line inside one chunk is returned as a view of the chunk, while one that crosses a
 * chunk's end is gathered by append() in the line buffer.
 */
#include "adapters/json_lines.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

namespace kestrune::adapters {
namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

bool is_blank(std::string_view line) {
  return std::ranges::all_of(
      line, [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; });
}

}  // namespace

model::Result<JsonLineReader> JsonLineReader::open(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(model::CoreError::io(path, errno));
  return JsonLineReader(fd, path);
}

JsonLineReader::JsonLineReader(int fd, std::filesystem::path path)
    : fd_(fd), path_(std::move(path)), chunk_(std::make_unique<char[]>(kReadSize + kPadding)) {}

// The source is left with descriptor -1, so its destructor closes nothing, and with capacity 0 to
// match the line buffer it gave up.
JsonLineReader::JsonLineReader(JsonLineReader&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      path_(std::move(other.path_)),
      chunk_(std::move(other.chunk_)),
      chunk_begin_(other.chunk_begin_),
      chunk_end_(other.chunk_end_),
      at_end_(other.at_end_),
      line_(std::move(other.line_)),
      line_size_(other.line_size_),
      line_capacity_(std::exchange(other.line_capacity_, 0)) {}

JsonLineReader::~JsonLineReader() {
  if (fd_ >= 0) ::close(fd_);
}

model::Result<std::optional<std::string_view>> JsonLineReader::next() {
  while (true) {
    auto line = next_raw_line();
    if (!line || !*line) return line;
    std::string_view text = **line;
    if (text.starts_with(kByteOrderMark)) text.remove_prefix(kByteOrderMark.size());
    if (!is_blank(text)) return std::optional<std::string_view>(text);
  }
}

model::Result<std::optional<std::string_view>> JsonLineReader::next_raw_line() {
  // Resets the length alone; the memory stays for the next line that crosses a chunk.
  line_size_ = 0;
  while (true) {
    if (chunk_begin_ == chunk_end_) {
      if (at_end_) break;
      ssize_t n = 0;
      do {
        n = ::read(fd_, chunk_.get(), kReadSize);
      } while (n < 0 && errno == EINTR);
      if (n < 0) return std::unexpected(model::CoreError::io(path_, errno));
      chunk_begin_ = 0;
      chunk_end_ = static_cast<size_t>(n);
      if (n == 0) {
        // Remembered so that later calls do not read again after the end.
        at_end_ = true;
        break;
      }
    }
    const char* begin = chunk_.get() + chunk_begin_;
    size_t available = chunk_end_ - chunk_begin_;
    const void* newline = std::memchr(begin, '\n', available);
    if (!newline) {
      append(begin, available);
      chunk_begin_ = chunk_end_;
      continue;
    }
    // The line feed is counted in: for "{}\n" n is 3, and the next search starts right after it.
    size_t n = static_cast<const char*>(newline) - begin + 1;
    chunk_begin_ += n;
    // A line that lies whole in the read buffer is handed out in place: the
    // buffer's own padding follows it. Such a short line is also the moment to
    // give back what a huge line before it made the line buffer grow to.
    if (line_size_ == 0) {
      if (line_capacity_ > kKeepCapacity) {
        line_.reset();
        line_capacity_ = 0;
      }
      return std::optional<std::string_view>(std::string_view(begin, n));
    }
    append(begin, n);
    return std::optional<std::string_view>(std::string_view(line_.get(), line_size_));
  }
  // A last line without a line feed is still handed out; the call after it finds nothing gathered
  // and reports the end.
  if (line_size_ == 0) return std::optional<std::string_view>();
  return std::optional<std::string_view>(std::string_view(line_.get(), line_size_));
}

void JsonLineReader::append(const char* bytes, size_t n) {
  // Padding is reserved on every append, so the finished line has it whichever piece came last.
  // Capacity at least doubles when it grows, which keeps the recopying of a line spread over many
  // chunks small.
  size_t needed = line_size_ + n + kPadding;
  if (needed > line_capacity_) {
    size_t capacity = std::max(needed, line_capacity_ * 2);
    auto grown = std::make_unique<char[]>(capacity);
    if (line_size_ > 0) std::memcpy(grown.get(), line_.get(), line_size_);
    line_ = std::move(grown);
    line_capacity_ = capacity;
  }
  std::memcpy(line_.get() + line_size_, bytes, n);
  line_size_ += n;
}

}  // namespace kestrune::adapters

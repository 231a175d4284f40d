#pragma once
// Streaming a JSON-lines transcript one line at a time: a 64 KiB read buffer
// and one reused line buffer, whatever the size of the file. Product
// transcripts run to gigabytes and single lines to many MiB.

#include <simdjson.h>

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

#include "model/error.hpp"

namespace kestrune::adapters {

class JsonLineReader {
 public:
  static constexpr size_t kReadSize = size_t{64} * 1024;

  // Io error named after the file's last component when it cannot be opened.
  static model::Result<JsonLineReader> open(const std::filesystem::path& path);

  JsonLineReader(JsonLineReader&& other) noexcept;
  JsonLineReader& operator=(JsonLineReader&&) = delete;
  ~JsonLineReader();

  // The next line that holds more than space, tab, line feed, form feed and
  // carriage return, with its line feed and without a leading byte-order mark
  // (dropped on every line); nothing at the end of the file; an Io error when
  // a read fails. The view lives until the next call and is followed by at
  // least simdjson::SIMDJSON_PADDING readable bytes, so that it parses in place.
  model::Result<std::optional<std::string_view>> next();

  // Bytes held in buffers now: within twice the longest line met, and back to
  // the read buffer after a short line.
  size_t held_bytes() const { return kReadSize + kPadding + line_capacity_; }

 private:
  static constexpr size_t kPadding = simdjson::SIMDJSON_PADDING;
  // A line buffer grown past this is released at the next short line, so that
  // one huge line does not pin its memory for the rest of the file.
  static constexpr size_t kKeepCapacity = size_t{1024} * 1024;

  JsonLineReader(int fd, std::filesystem::path path);
  model::Result<std::optional<std::string_view>> next_raw_line();
  void append(const char* bytes, size_t n);

  int fd_;
  std::filesystem::path path_;
  std::unique_ptr<char[]> chunk_;
  size_t chunk_begin_ = 0;
  size_t chunk_end_ = 0;
  bool at_end_ = false;
  std::unique_ptr<char[]> line_;
  size_t line_size_ = 0;
  size_t line_capacity_ = 0;
};

}  // namespace kestrune::adapters

#pragma once
// Reads a file line by line through a fixed buffer, holding one line at a time.

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "model/error.hpp"

namespace kestrune::adapters::qwenwork {

class LineReader {
 public:
  // An Io error naming the file when it cannot be opened.
  static model::Result<LineReader> open(const std::filesystem::path& path, size_t buffer_size);
  LineReader(LineReader&& other) noexcept;
  LineReader& operator=(LineReader&&) = delete;
  LineReader(const LineReader&) = delete;
  ~LineReader();

  // The next line into `line`, with its line feed when it has one: true, or
  // false at the end of the file. A read error is an Io error naming the file.
  model::Result<bool> next(std::string& line);

 private:
  LineReader(int fd, std::filesystem::path path, size_t buffer_size);
  int fd_;
  std::filesystem::path path_;
  std::vector<char> buffer_;
  size_t begin_ = 0;
  size_t end_ = 0;
  bool eof_ = false;
};

}  // namespace kestrune::adapters::qwenwork

#pragma once
// A whole file's bytes, for tests that compare what was written.

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace kestrune::test {

// "" when the file cannot be read.
inline std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace kestrune::test

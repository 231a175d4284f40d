#pragma once
// A QwenWorkCN home for tests: files written on demand, agents.db built from
// SQL text, database copies kept in the test's own folder.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include "adapters/qwenwork/discovery.hpp"
#include "db/connection.hpp"
#include "support/temp_dir.hpp"

namespace kestrune::adapters::qwenwork::test {

inline void write_file(const std::filesystem::path& path, std::string_view content) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

inline std::string read_fixture(std::string_view relative) {
  std::ifstream in(std::filesystem::path(KESTRUNE_FIXTURES) / relative, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A new database at `path` (replacing any), built by the statements of `sql`.
inline void build_database(const std::filesystem::path& path, std::string_view sql) {
  std::filesystem::create_directories(path.parent_path());
  std::filesystem::remove(path);
  auto conn = db::Connection::open(path);
  ASSERT_TRUE(conn) << conn.error().display();
  // A test database needs no protection against power loss.
  auto done = conn->execute_batch("PRAGMA synchronous = OFF;" + std::string(sql));
  ASSERT_TRUE(done) << done.error().display();
}

class QwenHome : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* old = ::getenv("LOCALAPPDATA");
    if (old) saved_ = old;
    had_ = old != nullptr;
    ::setenv("LOCALAPPDATA", (dir_.path() / "local").c_str(), 1);
  }
  void TearDown() override {
    if (had_) {
      ::setenv("LOCALAPPDATA", saved_.c_str(), 1);
    } else {
      ::unsetenv("LOCALAPPDATA");
    }
  }
  std::filesystem::path home() const { return dir_.path() / "home"; }
  std::filesystem::path root() const { return home() / ".qwenworkcn"; }
  std::filesystem::path projects() const { return root() / "projects"; }
  std::filesystem::path db() const { return database_path(root()); }
  std::filesystem::path copies() const { return dir_.path() / "local/com.vornidel.kestrune/cache"; }
  // Copies of agents.db left behind in the cache folder.
  size_t leftover_copies() const {
    size_t n = 0;
    std::error_code ec;
    for (auto it = std::filesystem::directory_iterator(copies(), ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
      ++n;
    return n;
  }

  kestrune::test::TempDir dir_;

 private:
  std::string saved_;
  bool had_ = false;
};

}  // namespace kestrune::adapters::qwenwork::test

#pragma once
// The cache of the report golden files, from tests/fixtures/reports/cache.sql,
// in the zone CST-8 so the local times are the same on every machine.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "db/connection.hpp"
#include "store/schema.hpp"
#include "support/temp_dir.hpp"

namespace kestrune::metrics::test {

inline std::string read_fixture(const std::string& name) {
  std::ifstream in(std::string(KESTRUNE_FIXTURES) + "/reports/" + name, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Compares with the committed file; KESTRUNE_UPDATE_GOLDEN=1 rewrites it.
inline void expect_golden(const std::string& name, const std::string& actual) {
  if (const char* update = getenv("KESTRUNE_UPDATE_GOLDEN"); update && std::string(update) == "1") {
    std::ofstream(std::string(KESTRUNE_FIXTURES) + "/reports/" + name, std::ios::binary) << actual;
  }
  EXPECT_EQ(actual, read_fixture(name)) << "golden file " << name;
}

class ReportCache : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* tz = getenv("TZ")) saved_tz_ = tz;
    setenv("TZ", "CST-8", 1);
    auto conn = store::open_cache(dir_.path() / "kestrune.db");
    ASSERT_TRUE(conn) << conn.error().display();
    conn_.emplace(std::move(*conn));
    auto filled = conn_->execute_batch(read_fixture("cache.sql"));
    ASSERT_TRUE(filled) << filled.error().display();
  }
  void TearDown() override {
    if (saved_tz_) {
      setenv("TZ", saved_tz_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
  }
  db::Connection& conn() { return *conn_; }

 private:
  kestrune::test::TempDir dir_;
  std::optional<db::Connection> conn_;
  std::optional<std::string> saved_tz_;
};

}  // namespace kestrune::metrics::test

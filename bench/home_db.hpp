#pragma once
// The workbuddy.db of a generated home: the tables and columns WorkBuddy keeps
// and we read.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "model/error.hpp"

namespace kestrune::bench {

struct SessionRow {
  std::string id;
  std::optional<std::string> title;
  std::optional<std::string> custom_title;
  std::optional<std::string> group_title;
  std::optional<std::string> cwd;
  int64_t is_playground = 0;
  std::optional<std::string> space_id;
  std::optional<int64_t> deleted_at;
};

struct SpaceRow {
  std::string id;
  std::string name;
};

// Writes the database afresh in WAL mode, its rows left in the log as a
// running product leaves it.
model::Result<void> write_workbuddy_db(const std::filesystem::path& path,
                                       const std::vector<SessionRow>& sessions,
                                       const std::vector<SpaceRow>& spaces);

}  // namespace kestrune::bench

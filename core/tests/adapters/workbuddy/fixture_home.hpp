#pragma once
// The WorkBuddy fixture home, copied into a fresh folder for each test, with its
// workbuddy.db built from workbuddy.sql. Database copies go to a private local
// app data folder, never to the user's own.

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "adapters/list_directory.hpp"
#include "db/connection.hpp"
#include "support/temp_dir.hpp"

namespace kestrune::adapters::workbuddy::test {

inline void build_db(const std::filesystem::path& path, const std::string& sql) {
  auto conn = db::Connection::open(path);
  if (!conn || !conn->execute_batch(sql)) std::abort();
}

inline std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Sets an environment variable for the life of the object.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = ::getenv(name)) old_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

class WorkBuddyHome {
 public:
  WorkBuddyHome()
      : local_env_("LOCALAPPDATA", (dir_.path() / "local").string()),
        home_env_("USERPROFILE", (dir_.path() / "home").string()) {
    // A copy of the fixtures where the source tree is out of reach (the
    // unprivileged run; see run_unprivileged.sh).
    const char* copy = std::getenv("KESTRUNE_FIXTURES_COPY");
    const std::filesystem::path fixtures =
        std::filesystem::path(copy ? copy : KESTRUNE_FIXTURES) / "workbuddy";
    std::filesystem::copy(fixtures / "home", home(), std::filesystem::copy_options::recursive);
    build_db(db(), read_text(fixtures / "workbuddy.sql"));
  }

  std::filesystem::path home() const { return dir_.path() / "home"; }
  std::filesystem::path root() const { return home() / ".workbuddy"; }
  std::filesystem::path projects() const { return root() / "projects"; }
  std::filesystem::path db() const { return root() / "workbuddy.db"; }
  std::filesystem::path copy_folder() const {
    return dir_.path() / "local" / "com.vornidel.kestrune" / "cache";
  }
  // True when no database copy is left behind.
  bool no_copies_left() const {
    auto entries = adapters::list_directory(copy_folder());
    return !entries || entries->empty();
  }
  const std::filesystem::path& dir() const { return dir_.path(); }

 private:
  kestrune::test::TempDir dir_;
  ScopedEnv local_env_;
  ScopedEnv home_env_;
};

}  // namespace kestrune::adapters::workbuddy::test

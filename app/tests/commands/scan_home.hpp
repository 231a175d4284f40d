#pragma once
// A private user profile for the scan, set-up and auto-sync tests: the
// WorkBuddy fixture home (its workbuddy.db built from workbuddy.sql) under a
// temporary folder, with USERPROFILE, HOME, APPDATA and LOCALAPPDATA all
// pointing into it. Nothing reaches the user's own folders.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "adapters/workbuddy/fixture_home.hpp"
#include "commands/app_state.hpp"
#include "support/dump_rows.hpp"
#include "support/temp_dir.hpp"

namespace kestrune::test {

namespace fs = std::filesystem;
using adapters::workbuddy::test::ScopedEnv;

class ScanHome {
 public:
  // `home_name` is the profile folder's name, so a test can give it bytes
  // that are not UTF-8.
  explicit ScanHome(const std::string& home_name = "home")
      : home_(dir_.path() / home_name),
        profile_env_("USERPROFILE", home_.string()),
        home_env_("HOME", home_.string()),
        app_data_env_("APPDATA", (dir_.path() / "appdata").string()),
        local_env_("LOCALAPPDATA", (dir_.path() / "local").string()) {
    const fs::path fixtures = KESTRUNE_FIXTURES "/workbuddy";
    fs::copy(fixtures / "home", home_, fs::copy_options::recursive);
    adapters::workbuddy::test::build_db(
        root() / "workbuddy.db", adapters::workbuddy::test::read_text(fixtures / "workbuddy.sql"));
  }

  const fs::path& dir() const { return dir_.path(); }
  const fs::path& home() const { return home_; }
  fs::path root() const { return home_ / ".workbuddy"; }
  fs::path projects() const { return root() / "projects"; }
  fs::path cache_file() const {
    return dir_.path() / "appdata" / "com.vornidel.kestrune" / "kestrune.db";
  }

  // The state as set-up builds it, over this profile's cache.
  std::shared_ptr<commands::AppState> open_state() const {
    auto state = commands::open_app_state(std::nullopt);
    EXPECT_NE(state->cache.lock().connection(), nullptr);
    return state;
  }

 private:
  TempDir dir_;
  fs::path home_;
  ScopedEnv profile_env_;
  ScopedEnv home_env_;
  ScopedEnv app_data_env_;
  ScopedEnv local_env_;
};

// Rows of a query over the state's cache.
inline std::vector<std::string> cache_rows(commands::AppState& state, std::string_view sql) {
  auto guard = state.cache.lock();
  if (!guard.connection()) return {"<no cache>"};
  return dump_rows(*guard.connection(), sql);
}

// Waits by deadline, never by a fixed sleep, for `done` to hold.
inline bool eventually(const std::function<bool()>& done,
                       std::chrono::seconds deadline = std::chrono::seconds(30)) {
  auto until = std::chrono::steady_clock::now() + deadline;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace kestrune::test

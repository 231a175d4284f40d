// The start-up work: where the cache goes, how it is opened, what a failure
// leaves in the state, the window's frame and the auto-sync thread.

#include "commands/setup.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include "scan_home.hpp"
#include "test_host.hpp"

namespace kestrune::commands {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using Env = std::map<std::string, std::string>;

platform::EnvLookup lookup(Env env) {
  return [env = std::move(env)](std::string_view name) -> std::optional<std::string> {
    auto it = env.find(std::string(name));
    if (it == env.end()) return std::nullopt;
    return it->second;
  };
}

std::string file_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// A front end for set-up: records what set-up asked of it and keeps the
// thread to stop and join it.
class SetupTest : public ::testing::Test {
 protected:
  test::TempDir dir;
  std::shared_ptr<test::TestHost> host = std::make_shared<test::TestHost>();
  int decoration_calls = 0;
  int registrations = 0;
  std::stop_source stop;
  std::thread thread;

  void TearDown() override { stop_thread(); }

  void stop_thread() {
    stop.request_stop();
    if (thread.joinable()) thread.join();
    stop = std::stop_source();
  }

  SetupHost setup_host(std::function<bool()> decorations = nullptr) {
    SetupHost h;
    h.commands = host;
    if (decorations)
      h.switch_off_decorations = [this, decorations] {
        ++decoration_calls;
        return decorations();
      };
    h.register_state = [this](std::shared_ptr<AppState> s) {
      ++registrations;
      host->state_ = std::move(s);
    };
    return h;
  }

  // Runs set-up over `env`, as a new start of the program; the state is then
  // the host's.
  AppState& setup(Env env, std::function<bool()> decorations = nullptr) {
    stop_thread();
    host->state_.reset();
    registrations = 0;
    decoration_calls = 0;
    SetupOptions options;
    options.env = lookup(std::move(env));
    options.autosync.stop = stop.get_token();
    options.keep_thread = [this](std::thread t) { thread = std::move(t); };
    run_setup(setup_host(std::move(decorations)), std::move(options));
    EXPECT_EQ(registrations, 1);
    EXPECT_TRUE(thread.joinable());
    return *host->state_;
  }

  // What the slot holds: "open" or the failure text.
  static std::string slot(AppState& state) {
    auto guard = state.cache.lock();
    if (guard.connection()) return "open";
    return *guard.unavailable_text();
  }

  static std::string pragma(AppState& state, std::string_view name) {
    return test::cache_rows(state, fmt::format("PRAGMA {}", name)).at(0);
  }
};

TEST_F(SetupTest, CreatesTheCacheInAMissingNestedDataFolder) {
  fs::path app_data = dir.path() / "a" / "b" / "Roaming";
  AppState& state =
      setup({{"USERPROFILE", (dir.path() / "home").string()}, {"APPDATA", app_data.string()}});
  ASSERT_EQ(slot(state), "open");
  EXPECT_TRUE(fs::is_regular_file(app_data / "com.vornidel.kestrune" / "kestrune.db"));
  EXPECT_EQ(pragma(state, "user_version"), "7");
  EXPECT_EQ(pragma(state, "journal_mode"), "wal");
  EXPECT_EQ(pragma(state, "synchronous"), "1");
  EXPECT_EQ(pragma(state, "foreign_keys"), "1");
  EXPECT_EQ(pragma(state, "busy_timeout"), "5000");
  EXPECT_EQ(test::cache_rows(state, "SELECT key, value FROM settings"),
            std::vector<std::string>{"show_titles|1"});
  EXPECT_FALSE(state.scan_busy.load());
}

TEST_F(SetupTest, WhereTheCacheGoes) {
  fs::path home = dir.path() / "home";
  struct Case {
    const char* name;
    Env env;
    fs::path file;
  };
  const std::vector<Case> cases{
      {"empty APPDATA, XDG_DATA_HOME",
       {{"USERPROFILE", home.string()},
        {"APPDATA", ""},
        {"XDG_DATA_HOME", (dir.path() / "xdg").string()}},
       dir.path() / "xdg" / "com.vornidel.kestrune" / "kestrune.db"},
      // One home: the products are read under USERPROFILE, so the cache goes there too.
      {"empty APPDATA, USERPROFILE beside HOME",
       {{"USERPROFILE", home.string()}, {"APPDATA", ""}, {"HOME", (dir.path() / "h2").string()}},
       home / ".local/share" / "com.vornidel.kestrune" / "kestrune.db"},
      {"empty APPDATA, HOME alone",
       {{"USERPROFILE", ""}, {"APPDATA", ""}, {"HOME", (dir.path() / "h2").string()}},
       dir.path() / "h2" / ".local/share" / "com.vornidel.kestrune" / "kestrune.db"},
      {"empty APPDATA alone",
       {{"USERPROFILE", home.string()}, {"APPDATA", ""}},
       home / ".local/share" / "com.vornidel.kestrune" / "kestrune.db"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AppState& state = setup(c.env);
    EXPECT_EQ(slot(state), "open");
    EXPECT_TRUE(fs::is_regular_file(c.file));
  }
}

TEST_F(SetupTest, FailuresStayInTheSlotAndCommandsAnswerThem) {
  fs::path file = dir.path() / "a-file";
  std::ofstream(file) << "x";
  struct Case {
    const char* name;
    Env env;
    std::string text;
  };
  const std::vector<Case> cases{
      {"no home",
       {{"APPDATA", (dir.path() / "appdata").string()}},
       "找不到用户主目录，无法定位本地数据库"},
      {"data folder under a file",
       {{"USERPROFILE", dir.path().string()}, {"APPDATA", file.string()}},
       "本地数据库打不开（" + (file / "com.vornidel.kestrune" / "kestrune.db").string() +
           "）：io error on " + (file / "com.vornidel.kestrune").string() +
           ": Not a directory (os error 20)"},
      {"data folder two levels under a file",
       {{"USERPROFILE", dir.path().string()}, {"APPDATA", (file / "roaming").string()}},
       "本地数据库打不开（" +
           (file / "roaming" / "com.vornidel.kestrune" / "kestrune.db").string() +
           "）：io error on " + (file / "roaming" / "com.vornidel.kestrune").string() +
           ": Not a directory (os error 20)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AppState& state = setup(c.env);
    EXPECT_EQ(slot(state), c.text);
    EXPECT_EQ(test::invoke(host, "scan", R"({"force":false})"), std::unexpected(c.text));
    EXPECT_EQ(test::invoke(host, "app_version"), Answer(R"("0.1.0")"));
    EXPECT_FALSE(state.scan_busy.load());
  }
  EXPECT_FALSE(fs::exists(dir.path() / "appdata"));
}

TEST_F(SetupTest, AForeignDatabaseIsRefusedUntouched) {
  fs::path app_data = dir.path() / "appdata";
  fs::path cache = app_data / "com.vornidel.kestrune" / "kestrune.db";
  fs::create_directories(cache.parent_path());
  {
    auto conn = db::Connection::open(cache).value();
    ASSERT_TRUE(conn.execute_batch(
        "CREATE TABLE notes (x); CREATE TABLE settings (key TEXT PRIMARY KEY, value TEXT);"
        " CREATE TABLE todo (y); PRAGMA user_version = 7;"));
  }
  std::string before = file_bytes(cache);
  AppState& state = setup({{"USERPROFILE", dir.path().string()}, {"APPDATA", app_data.string()}});
  EXPECT_EQ(slot(state), "本地数据库打不开（" + cache.string() + "）：" + cache.string() +
                             " 里有不属于本程序的表（notes、todo），不是本程序的数据库，没有动它");
  EXPECT_EQ(file_bytes(cache), before);
}

TEST_F(SetupTest, AnExistingSettingIsKept) {
  fs::path app_data = dir.path() / "appdata";
  Env env{{"USERPROFILE", dir.path().string()}, {"APPDATA", app_data.string()}};
  {
    AppState& first = setup(env);
    test::cache_rows(first, "UPDATE settings SET value = '0' WHERE key = 'show_titles'");
  }
  AppState& state = setup(env);
  EXPECT_EQ(test::cache_rows(state, "SELECT value FROM settings WHERE key = 'show_titles'"),
            std::vector<std::string>{"0"});
}

TEST_F(SetupTest, TheWindowLosesItsFrameWhenThereIsOne) {
  Env env{{"USERPROFILE", dir.path().string()}, {"APPDATA", (dir.path() / "appdata").string()}};
  struct Case {
    const char* name;
    std::function<bool()> decorations;
    int calls;
  };
  const std::vector<Case> cases{
      {"no window", nullptr, 0},
      {"window", [] { return true; }, 1},
      {"window refuses", [] { return false; }, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AppState& state = setup(env, c.decorations);
    EXPECT_EQ(decoration_calls, c.calls);
    EXPECT_EQ(slot(state), "open");
  }
}

// The names of this process's threads.
std::vector<std::string> thread_names() {
  std::vector<std::string> names;
  for (const auto& task : fs::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    names.push_back(name);
  }
  return names;
}

TEST_F(SetupTest, StartsTheNamedAutoSyncThread) {
  test::ScanHome home;
  SetupOptions options;
  options.env = platform::system_env();
  options.autosync.period = 20ms;
  options.autosync.stop = stop.get_token();
  std::atomic<int> passes = 0;
  options.autosync.on_pass = [&](PassOutcome) { ++passes; };
  options.keep_thread = [this](std::thread t) { thread = std::move(t); };
  run_setup(setup_host(), std::move(options));
  ASSERT_TRUE(thread.joinable());
  ASSERT_TRUE(test::eventually([&] { return passes.load() >= 1; }));
  auto names = thread_names();
  EXPECT_NE(std::find(names.begin(), names.end(), "kestrune-autosy"), names.end());
  stop.request_stop();
  thread.join();
  EXPECT_EQ(test::cache_rows(*host->state_, "SELECT count(*) FROM sessions"),
            std::vector<std::string>{"3"});
}

}  // namespace
}  // namespace kestrune::commands

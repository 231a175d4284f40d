#pragma once
// Recording stand-ins for the installer programs, put first on PATH.

#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "updater/host.hpp"

namespace kestrune::updater::testing {

// What a stand-in saw: its name, its arguments, where its 0 to 2 led, and
// what each of its descriptors led to.
struct StandInRun {
  std::string program;
  std::vector<std::string> args;
  std::map<int, std::string> stdio;
  std::vector<std::string> descriptors;
};

class StandIns {
 public:
  // Stand-ins named `programs` in a fresh folder, which becomes the whole PATH.
  explicit StandIns(const std::vector<std::string>& programs);
  ~StandIns();

  // The run, once the stand-in has written it down (waits up to 10 s).
  std::optional<StandInRun> wait_for_run() const;
  bool ran() const;

 private:
  std::filesystem::path dir_;
  std::string old_path_;
};

// A host that writes down every event and exit request.
class RecordingHost : public UpdateHost {
 public:
  struct Event {
    std::string name;
    std::string json;
    std::chrono::steady_clock::time_point at;
  };
  void emit(std::string_view event, std::string json) override;
  void request_exit(int code) override;

  std::vector<Event> events() const;
  std::vector<std::string> payloads() const;
  std::vector<int> exits() const;

 private:
  mutable std::mutex mutex_;
  std::vector<Event> events_;
  std::vector<int> exits_;
};

// A fresh folder under the system's temporary folder, removed at the end.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace kestrune::updater::testing

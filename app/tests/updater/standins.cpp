/*
 * Puts shell scripts in the place of real programs by making a fresh folder the whole PATH, and
 * reads back what a started script noted about itself. Each script leaves two files beside itself,
 * args and record; record is moved into place last, so once it exists both are complete. Waiting
 * for a run polls for that file and then parses the two. The recording host gathers events and
 * exit codes under one mutex and hands out copies, so other threads may report while a test reads.
 */
#include "standins.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "test_server.hpp"

namespace kestrune::updater::testing {
namespace fs = std::filesystem;

namespace {

// Descriptors 0 to 2 are read before any redirection of the script's own.
constexpr const char* kScript = R"sh(#!/bin/sh
PATH=/usr/bin:/bin
dir="$(dirname "$0")"
f0=$(readlink /proc/$$/fd/0)
f1=$(readlink /proc/$$/fd/1)
f2=$(readlink /proc/$$/fd/2)
fds=$(for f in /proc/$$/fd/*; do readlink "$f"; done | tr '\n' '|')
printf '%s\0' "$@" > "$dir/.args.$$"
printf '%s\n%s\n%s\n%s\n%s\n' "$(basename "$0")" "$f0" "$f1" "$f2" "$fds" > "$dir/.head.$$"
mv "$dir/.args.$$" "$dir/args"
mv "$dir/.head.$$" "$dir/record"
)sh";

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

TempDir::TempDir() {
  std::string templ = (fs::temp_directory_path() / "kestrune-updater-test-XXXXXX").string();
  if (mkdtemp(templ.data()) == nullptr) std::abort();
  path_ = templ;
}

TempDir::~TempDir() {
  std::error_code ec;
  // Gives the owner full rights on the folder again, since nothing can be removed from a folder
  // without write and search permission. Failures land in ec and are dropped.
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
  fs::remove_all(path_, ec);
}

StandIns::StandIns(const std::vector<std::string>& programs) {
  std::string templ = (fs::temp_directory_path() / "kestrune-standins-XXXXXX").string();
  if (mkdtemp(templ.data()) == nullptr) std::abort();
  dir_ = templ;
  for (const std::string& name : programs) {
    std::ofstream(dir_ / name) << kScript;
    fs::permissions(dir_ / name, fs::perms::owner_all);
  }
  // PATH belongs to the whole process and the destructor puts this value back, so nested objects
  // must end in reverse order.
  if (const char* p = getenv("PATH")) old_path_ = p;
  setenv("PATH", dir_.c_str(), 1);
}

StandIns::~StandIns() {
  setenv("PATH", old_path_.c_str(), 1);
  std::error_code ec;
  fs::remove_all(dir_, ec);
}

bool StandIns::ran() const {
  return fs::exists(dir_ / "record");
}

std::optional<StandInRun> StandIns::wait_for_run() const {
  if (!wait_until([this] { return ran(); })) return std::nullopt;
  StandInRun run;
  std::istringstream head(slurp(dir_ / "record"));
  std::getline(head, run.program);
  for (int fd = 0; fd < 3; ++fd) std::getline(head, run.stdio[fd]);
  std::string fds;
  std::getline(head, fds);
  for (size_t begin = 0; begin < fds.size();) {
    size_t end = fds.find('|', begin);
    run.descriptors.push_back(fds.substr(begin, end - begin));
    // tr turns the last newline into '|' as well, so "a|b|" yields a and b with no empty third
    // entry. npos also ends the loop.
    begin = end == std::string::npos ? end : end + 1;
  }
  std::string args = slurp(dir_ / "args");
  for (size_t begin = 0; begin < args.size();) {
    size_t end = args.find('\0', begin);
    run.args.push_back(args.substr(begin, end - begin));
    // The script closes every argument with a NUL, and this step relies on it. Empty arguments
    // survive: "-i", NUL, NUL reads as "-i" and "".
    begin = end + 1;
  }
  return run;
}

void RecordingHost::emit(std::string_view event, std::string json) {
  std::lock_guard lock(mutex_);
  events_.push_back({std::string(event), std::move(json), std::chrono::steady_clock::now()});
}

void RecordingHost::request_exit(int code) {
  std::lock_guard lock(mutex_);
  exits_.push_back(code);
}

std::vector<RecordingHost::Event> RecordingHost::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

std::vector<std::string> RecordingHost::payloads() const {
  std::vector<std::string> out;
  // events() returns a copy, so the mutex is already free while this loop runs.
  for (const Event& e : events()) out.push_back(e.json);
  return out;
}

std::vector<int> RecordingHost::exits() const {
  std::lock_guard lock(mutex_);
  return exits_;
}

}  // namespace kestrune::updater::testing

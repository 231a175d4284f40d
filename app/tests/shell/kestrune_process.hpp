#pragma once
// The kestrune program run as a child process, its output read through pipes.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kestrune::shell::testing {

class KestruneProcess {
 public:
  // Runs the program with `args` and the environment `env` ("NAME=value").
  KestruneProcess(const std::vector<std::string>& args, const std::vector<std::string>& env);
  ~KestruneProcess();

  // The first line of stdout, waited for up to the deadline.
  std::optional<std::string> first_line(std::chrono::seconds deadline = std::chrono::seconds(30));
  void signal(int sig);
  // The exit status (or 128 + signal), waited for up to the deadline.
  std::optional<int> wait(std::chrono::seconds deadline = std::chrono::seconds(30));
  // Everything read so far (after wait(): all of it).
  const std::string& out() const { return out_; }
  const std::string& err() const { return err_; }

 private:
  void drain(int timeout_ms);

  pid_t pid_ = -1;
  int out_fd_ = -1;
  int err_fd_ = -1;
  std::string out_;
  std::string err_;
  std::optional<int> status_;
};

// A fresh empty folder under the test temp folder.
std::filesystem::path fresh_folder(const std::string& name);

}  // namespace kestrune::shell::testing

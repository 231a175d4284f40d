#pragma once
// How `kestrune-cli sync` shows its progress on stderr: on a terminal one line
// per agent, rewritten in place (files done of total, MB/s parsed); into a
// pipe or a file, as a log wants it, a line at each step of an agent
// (discovering, parsing from 0, done) and between them at most one every few
// seconds; or, asked for, a line per file, for scripts that follow a sync.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "adapters/registry.hpp"
#include "sync/sync.hpp"

namespace kestrune::cli {

class SyncProgressView {
 public:
  enum class Form {
    InPlace,  // a terminal
    Log,      // a pipe or a file
    EveryFile,
  };
  SyncProgressView(std::FILE* out, Form form);
  ~SyncProgressView();
  SyncProgressView(const SyncProgressView&) = delete;
  SyncProgressView& operator=(const SyncProgressView&) = delete;

  // The registry's adapters, each counting the bytes of the files it parses.
  const adapters::AdapterTable& adapters() const { return table_; }
  void show(const sync::SyncProgress& p);
  // Writes what the pipe form still holds.
  void flush();

 private:
  using Clock = std::chrono::steady_clock;
  void draw(const sync::SyncProgress& p, bool final_line);

  std::FILE* out_;
  Form form_;
  std::atomic<uint64_t> bytes_parsed_{0};
  std::vector<std::unique_ptr<adapters::SourceAdapter>> counting_;
  adapters::AdapterTable table_{};
  uint64_t bytes_at_start_ = 0;
  Clock::time_point agent_started_{};
  Clock::time_point last_drawn_{};
  Clock::time_point last_logged_{};
  std::string pending_;
};

}  // namespace kestrune::cli

#pragma once
// How `kestrune-cli sync` shows its progress on stderr: on a terminal one line
// per agent, rewritten in place (files done of total, MB/s parsed); into a
// pipe or a file one line per call, for scripts that read it.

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
  // `in_place`: the stream is a terminal.
  SyncProgressView(std::FILE* out, bool in_place);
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
  bool in_place_;
  std::atomic<uint64_t> bytes_parsed_{0};
  std::vector<std::unique_ptr<adapters::SourceAdapter>> counting_;
  adapters::AdapterTable table_{};
  uint64_t bytes_at_start_ = 0;
  Clock::time_point agent_started_{};
  Clock::time_point last_drawn_{};
  std::string pending_;
};

}  // namespace kestrune::cli

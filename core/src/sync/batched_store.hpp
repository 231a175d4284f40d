#pragma once
// The open batch of files a sync stores: one commit for many files.

#include <chrono>
#include <cstdint>
#include <optional>

#include "db/connection.hpp"
#include "model/records.hpp"
#include "store/source_writer.hpp"
#include "sync/sync.hpp"

namespace kestrune::sync {

// Committed when a bound of the limits is reached, when the files run out, and
// before a failure ends the run, so that every file stored before the failure
// stays as it would with a transaction of its own.
class BatchedStore {
 public:
  BatchedStore(db::Connection& conn, const BatchLimits& limits) : conn_(conn), limits_(limits) {}

  // The files stored and committed so far.
  uint64_t committed() const { return committed_; }

  // A failure leaves the file's earlier rows and commits what the batch held
  // before it.
  model::Result<void> store(const model::SourceRecord& record, const model::ParsedSource& parsed);
  model::Result<void> commit();

 private:
  bool full() const;

  db::Connection& conn_;
  const BatchLimits& limits_;
  std::optional<store::SourceBatch> batch_;
  uint64_t bytes_ = 0;
  std::chrono::steady_clock::time_point opened_;
  uint64_t committed_ = 0;
};

}  // namespace kestrune::sync

/*
 * Gathers stored files into one transaction: a batch opens with the first file, grows with each
 * store and is committed once a limit is met or the caller asks.
 */
#include "sync/batched_store.hpp"

namespace kestrune::sync {

using model::Result;

Result<void> BatchedStore::store(const model::SourceRecord& record,
                                 const model::ParsedSource& parsed) {
  if (!batch_) {
    batch_.emplace(TRY(store::SourceBatch::begin(conn_)));
    bytes_ = 0;
    opened_ = std::chrono::steady_clock::now();
  }
  if (auto r = batch_->store(record, parsed); !r) {
    (void)commit();  // what the batch held before this file stays
    return r;
  }
  bytes_ += record.byte_size;
  if (full()) return commit();
  return {};
}

bool BatchedStore::full() const {
  return batch_->stored() >= limits_.files || bytes_ >= limits_.bytes ||
         std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                               opened_) >= limits_.time;
}

Result<void> BatchedStore::commit() {
  if (!batch_) return {};
  auto r = batch_->commit();
  // A failed commit adds nothing to the count, and the batch is dropped either way, so the next
  // store opens a new one.
  if (r) committed_ += batch_->stored();
  batch_.reset();
  return r;
}

}  // namespace kestrune::sync

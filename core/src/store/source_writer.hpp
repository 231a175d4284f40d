#pragma once
// Replaces source files' rows in the cache with what their parses gave.

#include <cstddef>
#include <memory>

#include "db/connection.hpp"
#include "db/transaction.hpp"
#include "model/records.hpp"

namespace kestrune::store {

// Several files' replacements in one transaction, each file inside a savepoint
// of its own, so that one commit covers many files while a file that fails to
// store leaves exactly what a transaction of its own would have: its earlier
// rows, and the batch's other files as they were stored.
class SourceBatch {
 public:
  // "BEGIN DEFERRED", and the writer's statements taken for the batch's life.
  static model::Result<SourceBatch> begin(db::Connection& conn);
  SourceBatch(SourceBatch&&) noexcept;
  SourceBatch& operator=(SourceBatch&&) = delete;
  // Rolls back unless committed.
  ~SourceBatch();

  // The file's earlier sessions go (and with them their turns, steps and
  // statistics), its `sources` row is upserted, and its sessions, turns, steps
  // and statistics are inserted. On failure the file's own changes are undone
  // and the batch's earlier files stay.
  model::Result<void> store(const model::SourceRecord& source, const model::ParsedSource& parsed);

  // Files stored since begin.
  size_t stored() const { return stored_; }
  // True once a failure took the whole batch with it (SQLite rolled the
  // transaction back by itself, or a file could not be undone on its own):
  // none of the batch's files stays, and commit refuses.
  bool lost() const { return lost_; }

  model::Result<void> commit();

 private:
  struct Statements;
  SourceBatch(db::Connection& conn, db::Transaction tx, std::unique_ptr<Statements> statements);

  db::Connection* conn_;
  db::Transaction tx_;
  std::unique_ptr<Statements> statements_;
  size_t stored_ = 0;
  bool lost_ = false;
};

// One file in a transaction of its own. On any failure the transaction is
// rolled back and the file keeps its earlier rows.
model::Result<void> store_parsed_source(db::Connection& conn, const model::SourceRecord& source,
                                        const model::ParsedSource& parsed);

}  // namespace kestrune::store

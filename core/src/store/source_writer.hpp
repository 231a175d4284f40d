#pragma once
// Replaces one source file's rows in the cache with what its parse gave.

#include "db/connection.hpp"
#include "model/records.hpp"

namespace kestrune::store {

// In one transaction: the file's earlier sessions go (and with them their
// turns, steps and statistics), its `sources` row is upserted, and its
// sessions, turns, steps and statistics are inserted. On any failure the
// transaction is rolled back and the file keeps its earlier rows.
model::Result<void> store_parsed_source(db::Connection& conn, const model::SourceRecord& source,
                                        const model::ParsedSource& parsed);

}  // namespace kestrune::store

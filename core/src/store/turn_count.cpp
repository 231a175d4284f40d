#include "store/turn_count.hpp"

#include <algorithm>
#include <span>
#include <string>

#include "store/read_model.hpp"
#include "store/session_selection.hpp"
#include "store/sql_lists.hpp"

namespace kestrune::store {

namespace {

model::Result<int64_t> count_by_statements(db::Connection& conn, const TurnFilter& f,
                                           const ReadModel* model) {
  auto ids = TRY(model ? model->session_ids(conn, f) : select_session_ids(conn, f));
  if (ids.empty()) return 0;
  auto kinds = effective_kinds(f);
  auto kind_texts = session_kinds_to_text(kinds);
  std::string window;
  if (f.since_ms) window += " AND t.started_ms >= ?";
  if (f.until_ms) window += " AND t.started_ms < ?";

  int64_t total = 0;
  std::span<const int64_t> all(ids);
  for (size_t at = 0; at < all.size(); at += kIdChunk) {
    auto chunk = all.subspan(at, std::min(kIdChunk, all.size() - at));
    // Without `recent` the sessions were chosen by kind already, so the
    // turns' own index answers alone; the recent sessions' rows come in
    // every kind, and only those asked for are counted.
    auto stmt = TRY(conn.prepare_cached(
        f.recent ? "SELECT COUNT(*) FROM turns t JOIN sessions s ON s.id = t.session_rowid WHERE "
                   "t.session_rowid IN " +
                       sql_placeholders(chunk.size()) + " AND s.kind IN " +
                       sql_placeholders(kinds.size()) + window
                 : "SELECT COUNT(*) FROM turns t WHERE t.session_rowid IN " +
                       sql_placeholders(chunk.size()) + window));
    Binder bind(stmt);
    bind.values(chunk);
    if (f.recent) bind.values(kind_texts);
    if (f.since_ms) bind.value(*f.since_ms);
    if (f.until_ms) bind.value(*f.until_ms);
    TRY(bind.finish());
    auto row = TRY(stmt.step());
    auto n = TRY(row ? stmt.get_i64(0) : model::Result<int64_t>(0));
    total += n;
  }
  return total;
}

}  // namespace

model::Result<int64_t> count_turns(db::Connection& conn, const TurnFilter& f) {
  // A read model already there keeps the session choices and the counts it
  // was asked for; none is built for a count alone.
  auto model = TRY(ReadModel::kept(conn));
  if (!model) return count_by_statements(conn, f, nullptr);
  return model->turn_count(f, [&] { return count_by_statements(conn, f, model.get()); });
}

}  // namespace kestrune::store

#pragma once
// The columns of a turn row (store/turn_rows.hpp), in the row's order: each
// with the table and column it comes from, how it is read into the row, and,
// for the turns table's own columns, how a turn's value is bound when it is
// written. The turn-row select list, its column lookup and mapping, the read
// model's turns statement and the writer's insert all come from this table.

#include <array>
#include <string>
#include <string_view>

#include "db/statement.hpp"
#include "model/json_forms.hpp"
#include "model/records.hpp"
#include "store/row_reader.hpp"

namespace kestrune::store {

struct TurnRow;

struct TurnColumn {
  // As the row names it.
  std::string_view name;
  // "t" turns, "s" sessions, "b" benchmarks, "src" sources, and the column there.
  std::string_view table;
  std::string_view column;
  void (*read)(RowReader& r, int column, TurnRow& row);
  // The turns table's columns but its two ids; nullptr for the others. Texts
  // are borrowed but for the context, which is made here. The statement's
  // parameters are NULL beforehand, so an absent value binds nothing.
  model::Result<void> (*bind)(db::Statement& stmt, int index, const model::Turn& turn);
};

// How many columns a turn row has.
inline constexpr size_t kTurnColumnCount = 34;

// Defined where TurnRow is complete (turn_rows.hpp).
extern const std::array<TurnColumn, kTurnColumnCount> kTurnColumns;

// The place of the named column in the turn row; a name the table does not
// have is a fault of this build and aborts.
int turn_column_at(std::string_view name);

// "t.id, t.session_rowid, s.session_id, …, s.title AS session_title, …".
const std::string& turn_row_select_list();
// The same list with NULL in place of every column not of the turns table:
// the turn-row positions over the turns table alone.
const std::string& turns_only_select_list();
// "ordinal, started_ms, …, split": the turns table's columns after its ids,
// in the table's order.
const std::string& turn_insert_list();
// How many columns turn_insert_list names.
size_t turn_insert_width();

}  // namespace kestrune::store

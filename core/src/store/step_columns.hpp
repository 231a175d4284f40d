#pragma once
// The columns of a step row after its turn id, in the table's order, each
// with how it is read into a step and how a step's value is bound: the
// reader's select list, column lookup and row mapping, and the writer's
// insert, all come from this one table.

#include <array>
#include <string>
#include <string_view>

#include "db/statement.hpp"
#include "model/records.hpp"
#include "store/row_reader.hpp"
#include "store/sql_lists.hpp"

namespace kestrune::store {

struct StepColumn {
  std::string_view name;
  void (*read)(RowReader& r, int column, model::Step& step, model::Usage& usage);
  // Texts are borrowed: the step outlives the statement's run. The
  // statement's parameters are NULL beforehand, so an absent value binds
  // nothing.
  model::Result<void> (*bind)(db::Statement& stmt, int index, const model::Step& step,
                              const model::Usage& usage);
};

// A column of the step itself, or of its usage.
#define KESTRUNE_STEP_COLUMN(column, read_expr, value)                              \
  StepColumn {                                                                      \
    column,                                                                         \
        [](RowReader& r, int c, model::Step& s, model::Usage& u) {                  \
          (void)s;                                                                  \
          (void)u;                                                                  \
          read_expr;                                                                \
        },                                                                          \
        [](db::Statement& st, int i, const model::Step& s, const model::Usage& u) { \
          (void)s;                                                                  \
          (void)u;                                                                  \
          return st.bind<true, true>(i, value);                                     \
        }                                                                           \
  }

inline constexpr std::array<StepColumn, 17> kStepColumns{{
    KESTRUNE_STEP_COLUMN("seq", s.seq = r.i64(c), s.seq),
    KESTRUNE_STEP_COLUMN("at_ms", s.at_ms = r.i64(c), s.at_ms),
    KESTRUNE_STEP_COLUMN("kind", s.kind = r.step_kind(c, "kind"), model::to_text(s.kind)),
    KESTRUNE_STEP_COLUMN("bucket", s.bucket = r.bucket(c, "bucket"), model::to_text(s.bucket)),
    KESTRUNE_STEP_COLUMN("duration_ms", s.duration_ms = r.i64(c), s.duration_ms),
    KESTRUNE_STEP_COLUMN("tool", s.tool = r.optional_text(c), s.tool),
    KESTRUNE_STEP_COLUMN("status", s.status = r.optional_text(c), s.status),
    KESTRUNE_STEP_COLUMN("model", s.model = r.optional_text(c), s.model),
    KESTRUNE_STEP_COLUMN("step_index", s.step_index = r.i64(c), s.step_index),
    KESTRUNE_STEP_COLUMN("is_step_start", s.is_step_start = r.flag(c), s.is_step_start),
    KESTRUNE_STEP_COLUMN("input_tokens", u.input_tokens = r.optional_f64(c), u.input_tokens),
    KESTRUNE_STEP_COLUMN("output_tokens", u.output_tokens = r.optional_f64(c), u.output_tokens),
    KESTRUNE_STEP_COLUMN("cached_tokens", u.cached_tokens = r.optional_f64(c), u.cached_tokens),
    KESTRUNE_STEP_COLUMN("reasoning_tokens", u.reasoning_tokens = r.optional_f64(c),
                         u.reasoning_tokens),
    KESTRUNE_STEP_COLUMN("cost", u.cost = r.optional_f64(c), u.cost),
    KESTRUNE_STEP_COLUMN("cost_unit", u.cost_unit = r.optional_text(c), u.cost_unit),
    KESTRUNE_STEP_COLUMN("has_error", s.has_error = r.flag(c), s.has_error),
}};

#undef KESTRUNE_STEP_COLUMN

inline constexpr auto kStepColumnNames = column_names(kStepColumns);

// "seq, at_ms, …": the names, as a select or insert list.
inline const std::string& step_column_list() {
  static const std::string list =
      column_list(kStepColumns, [](const StepColumn& c) { return c.name; });
  return list;
}

}  // namespace kestrune::store

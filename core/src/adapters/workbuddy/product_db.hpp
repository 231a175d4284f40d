#pragma once
// Reading WorkBuddy's own database, always through a fresh copy.

#include <filesystem>
#include <functional>
#include <string_view>

#include "db/statement.hpp"

namespace kestrune::adapters::workbuddy {

enum class ReadOutcome {
  // No regular file, or the copy, the open or the statement's preparation failed.
  NotRead,
  // Stepping failed part-way: the rows handed over so far are all there is.
  Partial,
  Complete,
};

// Copies `db` under `prefix`, runs `sql` on the copy and hands every row to
// `on_row`. The copy is deleted before returning, whatever happened.
ReadOutcome read_product_db(const std::filesystem::path& db, std::string_view prefix,
                            std::string_view sql,
                            const std::function<void(const db::Statement&)>& on_row);

}  // namespace kestrune::adapters::workbuddy

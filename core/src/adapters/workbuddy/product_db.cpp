#include "adapters/workbuddy/product_db.hpp"

#include <sys/stat.h>

#include "adapters/db_copy.hpp"
#include "db/connection.hpp"

namespace kestrune::adapters::workbuddy {

ReadOutcome read_product_db(const std::filesystem::path& db_path, std::string_view prefix,
                            std::string_view sql,
                            const std::function<void(const db::Statement&)>& on_row) {
  struct stat st{};
  if (::stat(db_path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return ReadOutcome::NotRead;
  // Declared before the connection, so the connection is closed before the
  // copy's files are deleted.
  auto copy = copy_source_db(db_path, prefix);
  if (!copy) return ReadOutcome::NotRead;
  auto conn = db::Connection::open(copy->path());
  if (!conn || !conn->set_busy_timeout(5000)) return ReadOutcome::NotRead;
  auto stmt = conn->prepare(sql);
  if (!stmt) return ReadOutcome::NotRead;
  return stmt->for_each_row(on_row) ? ReadOutcome::Complete : ReadOutcome::Partial;
}

}  // namespace kestrune::adapters::workbuddy

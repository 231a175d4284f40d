/*
 * Takes one SQLite statement handle through its life: values are bound, step() moves from row to
 * row, getters read the current row, and release() returns the handle to the cache in
 * ConnectionState or finalizes it. A handle has one owner, and a moved-from object holds null, fit
 * only to be assigned to or destroyed. The strict getters build on the optional ones, and the
 * by-name getters on the by-index ones. Error texts come from the connection, so they are taken
 * right after the failing call.
 */
#include "db/statement.hpp"

#include <fmt/format.h>
#include <sqlite3.h>

#include <utility>

#include "db/connection_state.hpp"
#include "platform/text.hpp"

namespace kestrune::db {
namespace {

std::string_view storage_class_name(int type) {
  switch (type) {
    case SQLITE_INTEGER:
      return "Integer";
    case SQLITE_FLOAT:
      return "Real";
    case SQLITE_TEXT:
      return "Text";
    case SQLITE_BLOB:
      return "Blob";
    default:
      return "Null";
  }
}

// "SEQ" equals "seq", but bytes above 127 are left alone, so accented letters match only byte for
// byte.
bool ascii_iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto lower = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

}  // namespace

// stmt must not be null: it is counted here, but release() skips a null handle and would leave the
// count one too high. Moves leave the count alone, since the handle only changes owner.
Statement::Statement(sqlite3_stmt* stmt, ConnectionState* state, std::string cache_key, bool cached)
    : stmt_(stmt), state_(state), cache_key_(std::move(cache_key)), cached_(cached) {
  ++state_->outstanding;
}

Statement::Statement(Statement&& other) noexcept
    : stmt_(std::exchange(other.stmt_, nullptr)),
      state_(other.state_),
      cache_key_(std::move(other.cache_key_)),
      cached_(other.cached_) {}

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    // The handle held so far goes first, while state_ and cache_key_ still belong to it. Without
    // the self check, a self-assignment would give away the statement still in use.
    release();
    stmt_ = std::exchange(other.stmt_, nullptr);
    state_ = other.state_;
    cache_key_ = std::move(other.cache_key_);
    cached_ = other.cached_;
  }
  return *this;
}

Statement::~Statement() {
  release();
}

void Statement::release() {
  if (!stmt_) return;
  --state_->outstanding;
  if (cached_) {
    // give_back() expects a reset statement. Clearing the bindings also drops pointers left by
    // bind_text_borrowed, whose text may be gone while the statement waits in the cache.
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
    state_->give_back(std::move(cache_key_), stmt_);
  } else {
    sqlite3_finalize(stmt_);
  }
  stmt_ = nullptr;
}

CoreError Statement::last_error() const {
  return CoreError::database(sqlite3_errmsg(sqlite3_db_handle(stmt_)));
}

int Statement::parameter_count() const {
  return sqlite3_bind_parameter_count(stmt_);
}

// A text using only ?1 and ?3 needs 3 values, as SQLite counts up to the highest number; 2 are
// refused here.
Result<void> Statement::check_parameter_count(int given) const {
  int needed = parameter_count();
  if (given == needed) return {};
  return std::unexpected(CoreError::database(
      fmt::format("Wrong number of parameters passed to query. Got {}, needed {}", given, needed)));
}

void Statement::clear_bindings() {
  sqlite3_clear_bindings(stmt_);
}

Result<void> Statement::bind_null(int index) {
  if (sqlite3_bind_null(stmt_, index) != SQLITE_OK) return std::unexpected(last_error());
  return {};
}

Result<void> Statement::bind_int64(int index, int64_t value) {
  if (sqlite3_bind_int64(stmt_, index, value) != SQLITE_OK) return std::unexpected(last_error());
  return {};
}

Result<void> Statement::bind_double(int index, double value) {
  if (sqlite3_bind_double(stmt_, index, value) != SQLITE_OK) return std::unexpected(last_error());
  return {};
}

Result<void> Statement::bind_text(int index, std::string_view value) {
  // The library binds NULL for a null pointer, and an empty view may have one.
  const char* bytes = value.data() ? value.data() : "";
  if (sqlite3_bind_text64(stmt_, index, bytes, value.size(), SQLITE_TRANSIENT, SQLITE_UTF8) !=
      SQLITE_OK)
    return std::unexpected(last_error());
  return {};
}

Result<void> Statement::bind_text_borrowed(int index, std::string_view value) {
  const char* bytes = value.data() ? value.data() : "";
  // SQLITE_STATIC keeps only the pointer. The empty literal that stands in for a null view lives
  // as long as the program, so it meets the same rule.
  if (sqlite3_bind_text64(stmt_, index, bytes, value.size(), SQLITE_STATIC, SQLITE_UTF8) !=
      SQLITE_OK)
    return std::unexpected(last_error());
  return {};
}

Result<bool> Statement::step() {
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  CoreError err = last_error();
  // A failed statement is reset so that it holds no lock and can run again.
  sqlite3_reset(stmt_);
  return std::unexpected(std::move(err));
}

Result<int64_t> Statement::execute() {
  for (;;) {
    // A failure leaves the function here with the statement already reset by step(), so both exits
    // leave it ready to run again.
    auto more = TRY(step());
    if (!more) break;
  }
  // The count belongs to the connection's latest INSERT, UPDATE or DELETE, so it is read before
  // anything else runs there.
  int64_t changed = sqlite3_changes64(sqlite3_db_handle(stmt_));
  sqlite3_reset(stmt_);
  return changed;
}

void Statement::reset() {
  sqlite3_reset(stmt_);
}

int Statement::column_count() const {
  return sqlite3_column_count(stmt_);
}

std::string_view Statement::column_name(int index) const {
  const char* name = sqlite3_column_name(stmt_, index);
  return name ? std::string_view(name) : std::string_view();
}

Result<int> Statement::column_index(std::string_view name) const {
  int n = column_count();
  for (int i = 0; i < n; ++i)
    if (ascii_iequal(column_name(i), name)) return i;
  return std::unexpected(CoreError::database(fmt::format("Invalid column name: {}", name)));
}

// SQLite leaves reads outside the row's columns undefined, so the typed getters pass through here
// first. With 3 columns, 0 to 2 pass and 3 is refused.
Result<int> Statement::column_check(int index) const {
  if (index < 0 || index >= column_count())
    return std::unexpected(CoreError::database(fmt::format("Invalid column index: {}", index)));
  return index;
}

CoreError Statement::invalid_type(int index) const {
  return CoreError::database(fmt::format("Invalid column type {} at index: {}, name: {}",
                                         storage_class_name(sqlite3_column_type(stmt_, index)),
                                         index, column_name(index)));
}

bool Statement::is_null(int index) const {
  return sqlite3_column_type(stmt_, index) == SQLITE_NULL;
}

// A stored real is refused even when whole: 3.0 is an error here, while get_optional_f64 reads an
// integer 3 as 3.0.
Result<std::optional<int64_t>> Statement::get_optional_i64(int index) const {
  TRY(column_check(index));
  switch (sqlite3_column_type(stmt_, index)) {
    case SQLITE_NULL:
      return std::nullopt;
    case SQLITE_INTEGER:
      return sqlite3_column_int64(stmt_, index);
    default:
      return std::unexpected(invalid_type(index));
  }
}

Result<int64_t> Statement::get_i64(int index) const {
  auto v = TRY(get_optional_i64(index));
  // A NULL arrives as an empty optional and becomes an error that names the type Null.
  if (!v) return std::unexpected(invalid_type(index));
  return *v;
}

Result<std::optional<double>> Statement::get_optional_f64(int index) const {
  TRY(column_check(index));
  switch (sqlite3_column_type(stmt_, index)) {
    case SQLITE_NULL:
      return std::nullopt;
    case SQLITE_INTEGER:
      return static_cast<double>(sqlite3_column_int64(stmt_, index));
    case SQLITE_FLOAT:
      return sqlite3_column_double(stmt_, index);
    default:
      return std::unexpected(invalid_type(index));
  }
}

Result<double> Statement::get_f64(int index) const {
  auto v = TRY(get_optional_f64(index));
  if (!v) return std::unexpected(invalid_type(index));
  return *v;
}

Result<std::optional<std::string>> Statement::get_optional_text(int index) const {
  auto text = TRY(get_optional_text_view(index));
  if (!text) return std::nullopt;
  return std::string(*text);
}

Result<std::optional<std::string_view>> Statement::get_optional_text_view(int index) const {
  TRY(column_check(index));
  int type = sqlite3_column_type(stmt_, index);
  if (type == SQLITE_NULL) return std::nullopt;
  if (type != SQLITE_TEXT) return std::unexpected(invalid_type(index));
  // The text is fetched before its length, so that sqlite3_column_bytes gives the size of this
  // UTF-8 form. Using that length keeps any zero bytes inside the text.
  const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, index));
  std::string_view text(bytes ? bytes : "",
                        static_cast<size_t>(sqlite3_column_bytes(stmt_, index)));
  if (!platform::is_valid_utf8(text))
    return std::unexpected(CoreError::database(fmt::format(
        "Conversion error from type Text at index: {}, invalid utf-8 sequence", index)));
  return text;
}

Result<std::string_view> Statement::get_text_view(int index) const {
  auto v = TRY(get_optional_text_view(index));
  if (!v) return std::unexpected(invalid_type(index));
  return *v;
}

Result<std::string> Statement::get_text(int index) const {
  auto v = TRY(get_optional_text(index));
  if (!v) return std::unexpected(invalid_type(index));
  return std::move(*v);
}

namespace {

// Scans the column names on every call, so a loop over many rows does less work with an index
// taken once from column_index(). The explicit T at each call selects the getter overload that
// takes an int.
template <typename T>
Result<T> by_name(const Statement& s, std::string_view name,
                  Result<T> (Statement::*getter)(int) const) {
  auto index = TRY(s.column_index(name));
  return (s.*getter)(index);
}

}  // namespace

Result<int64_t> Statement::get_i64(std::string_view name) const {
  return by_name<int64_t>(*this, name, &Statement::get_i64);
}
Result<std::optional<int64_t>> Statement::get_optional_i64(std::string_view name) const {
  return by_name<std::optional<int64_t>>(*this, name, &Statement::get_optional_i64);
}
Result<double> Statement::get_f64(std::string_view name) const {
  return by_name<double>(*this, name, &Statement::get_f64);
}
Result<std::optional<double>> Statement::get_optional_f64(std::string_view name) const {
  return by_name<std::optional<double>>(*this, name, &Statement::get_optional_f64);
}
Result<std::string> Statement::get_text(std::string_view name) const {
  return by_name<std::string>(*this, name, &Statement::get_text);
}
Result<std::optional<std::string>> Statement::get_optional_text(std::string_view name) const {
  return by_name<std::optional<std::string>>(*this, name, &Statement::get_optional_text);
}

// The view points into the statement's own memory and ends when it is finalized.
std::string_view Statement::sql() const {
  const char* text = sqlite3_sql(stmt_);
  return text ? std::string_view(text) : std::string_view();
}

}  // namespace kestrune::db

/*
 * Wraps one SQLite handle together with a cache of idle prepared statements, both held in a
 * ConnectionState. A cached statement is taken out of the cache while in use and given back
 * afterwards, so two users never share one. Statements and the trace callback point to the
 * ConnectionState, which stays at one heap address when the Connection moves. On closing, no
 * statement may be in use, and the cached ones are finalised before the handle is closed.
 */
#include "db/connection.hpp"

#include <sqlite3.h>

#include <string>
#include <utility>

#include "db/connection_state.hpp"
#include "db/transaction.hpp"

namespace kestrune::db {
namespace {

// Tells whether the text left after the first statement holds anything to run. After "SELECT 1; --
// done" it returns true; after "SELECT 1; SELECT 2" it stops at the second S and returns false.
bool only_blank_or_comments(const char* p, const char* end) {
  while (p < end) {
    char c = *p;
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v' || c == ';') {
      ++p;
    } else if (c == '-' && p + 1 < end && p[1] == '-') {
      while (p < end && *p != '\n') ++p;
    } else if (c == '/' && p + 1 < end && p[1] == '*') {
      p += 2;
      while (p + 1 < end && !(p[0] == '*' && p[1] == '/')) ++p;
      p += 2;
    } else {
      return false;
    }
  }
  return true;
}

int trace_statement(unsigned, void* context, void* stmt, void*) {
  auto* state = static_cast<ConnectionState*>(context);
  // Statements of triggers are reported too, with a comment for a text; only
  // the statements we prepared have a text of their own.
  if (const char* sql = sqlite3_sql(static_cast<sqlite3_stmt*>(stmt)); sql && state->on_statement)
    state->on_statement(sql);
  return 0;
}

}  // namespace

// Passes ownership to the caller. The entry leaves the cache, so a second use of the same text
// meanwhile finds nothing and prepares its own.
sqlite3_stmt* ConnectionState::take(const std::string& key) {
  auto it = index.find(key);
  if (it == index.end()) return nullptr;
  sqlite3_stmt* stmt = it->second->second;
  lru.erase(it->second);
  index.erase(it);
  return stmt;
}

void ConnectionState::give_back(std::string key, sqlite3_stmt* stmt) {
  // Two uses of one text at once each prepared their own; keep the newer one.
  if (auto it = index.find(key); it != index.end()) {
    sqlite3_finalize(it->second->second);
    lru.erase(it->second);
    index.erase(it);
  }
  // The front is the most recently used. Trimming comes after the insertion, so with a capacity of
  // 0 the statement just given back is finalised at once.
  lru.emplace_front(std::move(key), stmt);
  index.emplace(lru.front().first, lru.begin());
  trim();
}

void ConnectionState::trim() {
  while (lru.size() > capacity) {
    sqlite3_finalize(lru.back().second);
    // The index entry goes first, because its key is looked up through the list node that pop_back
    // destroys.
    index.erase(lru.back().first);
    lru.pop_back();
  }
}

void ConnectionState::clear() {
  for (auto& [key, stmt] : lru) sqlite3_finalize(stmt);
  lru.clear();
  index.clear();
}

Connection::Connection(std::unique_ptr<ConnectionState> state) : state_(std::move(state)) {}
// The source is left with a null state_. It may then be destroyed or assigned to, but other
// methods dereference state_ and must not be called on it.
Connection::Connection(Connection&&) noexcept = default;

Connection& Connection::operator=(Connection&& other) noexcept {
  if (this != &other) {
    // Hands the old state to a temporary whose destructor closes it by the usual rules at the end
    // of this block, including the abort if a statement is still in use.
    Connection dying(std::move(*this));
    state_ = std::move(other.state_);
  }
  return *this;
}

Connection::~Connection() {
  if (!state_) return;
  // A statement that outlives its connection would point into freed memory.
  if (state_->outstanding != 0) std::abort();
  // sqlite3_close refuses to close a handle with unfinalised statements, so the cache has to be
  // emptied first.
  state_->clear();
  sqlite3_close(state_->db);
}

Result<Connection> Connection::open_with(const std::filesystem::path& path, int flags) {
  // The library's count of the memory it holds takes a global mutex on every
  // allocation; nothing here reads it. Only possible before its first use.
  static const bool unmetered = sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0) == SQLITE_OK;
  (void)unmetered;
  sqlite3* db = nullptr;
  int rc =
      sqlite3_open_v2(path.c_str(), &db, flags | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    // SQLite can return a handle even when opening fails. It holds the message, so the text is
    // copied before the close; closing a null handle does nothing.
    std::string text = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    sqlite3_close(db);
    return std::unexpected(CoreError::database(std::move(text)));
  }
  sqlite3_extended_result_codes(db, 1);
  auto state = std::make_unique<ConnectionState>();
  state->db = db;
  return Connection(std::move(state));
}

Result<Connection> Connection::open(const std::filesystem::path& path) {
  return open_with(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
}

Result<Connection> Connection::open_existing(const std::filesystem::path& path) {
  return open_with(path, SQLITE_OPEN_READWRITE);
}

Result<void> Connection::set_busy_timeout(int ms) {
  if (sqlite3_busy_timeout(state_->db, ms) != SQLITE_OK)
    return std::unexpected(CoreError::database(sqlite3_errmsg(state_->db)));
  return {};
}

Result<void> Connection::execute_batch(std::string_view sql) {
  // sqlite3_exec needs a terminating null, which a view does not promise.
  std::string text(sql);
  char* message = nullptr;
  // Stops at the first statement that fails. Those before it keep their effect unless the batch
  // runs inside a transaction.
  int rc = sqlite3_exec(state_->db, text.c_str(), nullptr, nullptr, &message);
  if (rc == SQLITE_OK) return {};
  std::string why = message ? message : sqlite3_errmsg(state_->db);
  sqlite3_free(message);
  return std::unexpected(CoreError::database(std::move(why)));
}

Result<Statement> Connection::prepare(std::string_view sql) {
  sqlite3_stmt* stmt = nullptr;
  const char* tail = nullptr;
  int rc = sqlite3_prepare_v2(state_->db, sql.data(), static_cast<int>(sql.size()), &stmt, &tail);
  if (rc != SQLITE_OK) return std::unexpected(CoreError::database(sqlite3_errmsg(state_->db)));
  // SQLite reports success with a null statement for text that is empty or just comments.
  if (!stmt) {
    return std::unexpected(CoreError::database("the statement text holds no statement"));
  }
  // SQLite compiles the first statement alone, so further ones would be dropped silently without
  // this check.
  if (!only_blank_or_comments(tail, sql.data() + sql.size())) {
    sqlite3_finalize(stmt);
    return std::unexpected(CoreError::database("Multiple statements provided"));
  }
  return Statement(stmt, state_.get(), std::string(), false);
}

Result<Statement> Connection::prepare_cached(std::string_view sql) {
  std::string key(sql);
  if (sqlite3_stmt* stmt = state_->take(key))
    return Statement(stmt, state_.get(), std::move(key), true);
  auto fresh = TRY(prepare(sql));
  // The pointer is moved out of `fresh` and its share of `outstanding` taken back, because the
  // Statement built next becomes the one owner. Were it left in `fresh`, two objects would own the
  // same statement.
  sqlite3_stmt* stmt = std::exchange(fresh.stmt_, nullptr);
  --state_->outstanding;
  return Statement(stmt, state_.get(), std::move(key), true);
}

Result<Transaction> Connection::begin() {
  TRY(execute("BEGIN DEFERRED"));
  // The guard keeps the address of this Connection, so the Connection must stay where it is while
  // the transaction is open.
  return Transaction(this);
}

int64_t Connection::last_insert_rowid() const {
  return sqlite3_last_insert_rowid(state_->db);
}
int64_t Connection::changes() const {
  return sqlite3_changes64(state_->db);
}
int64_t Connection::total_changes() const {
  return sqlite3_total_changes64(state_->db);
}

// The connection's hold on this ends after the destructor has closed the database, so cleanup of
// the stored object must not use the handle.
std::shared_ptr<void>& Connection::derived_state() {
  return state_->derived;
}

std::string Connection::file_name() const {
  const char* file = sqlite3_db_filename(state_->db, "main");
  return file ? file : "";
}

bool Connection::in_autocommit() const {
  return sqlite3_get_autocommit(state_->db) != 0;
}

// A smaller capacity evicts at once. Statements in use are not in the list and are measured
// against the limit when they come back.
void Connection::set_statement_cache_capacity(size_t capacity) {
  state_->capacity = capacity;
  state_->trim();
}

size_t Connection::cached_statement_count() const {
  return state_->lru.size();
}

// The function is stored before the callback is registered, and the callback gets the state's
// address rather than `this`, so tracing survives a move of the Connection.
void Connection::set_statement_trace(std::function<void(std::string_view)> on_statement) {
  state_->on_statement = std::move(on_statement);
  if (state_->on_statement)
    sqlite3_trace_v2(state_->db, SQLITE_TRACE_STMT, trace_statement, state_.get());
  else
    sqlite3_trace_v2(state_->db, 0, nullptr, nullptr);
}

// Has to be called before the connection closes, and applies to this connection alone.
Result<void> Connection::keep_wal_on_close() {
  int was = 0;
  if (sqlite3_db_config(state_->db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, &was) != SQLITE_OK)
    return std::unexpected(CoreError::database(sqlite3_errmsg(state_->db)));
  return {};
}

}  // namespace kestrune::db

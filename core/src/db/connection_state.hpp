#pragma once
// Internal to db/: what a Connection owns, kept at a stable address so that
// statements borrowed from its cache can find their way back after a move.

#include <sqlite3.h>

#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

namespace kestrune::db {

struct ConnectionState {
  sqlite3* db = nullptr;
  size_t capacity = 64;
  // Most recently used first.
  std::list<std::pair<std::string, sqlite3_stmt*>> lru;
  std::unordered_map<std::string, std::list<std::pair<std::string, sqlite3_stmt*>>::iterator> index;
  // Statements handed out and not yet returned or finalized.
  size_t outstanding = 0;
  // Told the text of every statement as it starts running; empty when off.
  std::function<void(std::string_view)> on_statement;
  // Connection::derived_state.
  std::shared_ptr<void> derived;

  // Takes the statement for `key` out of the cache; nullptr when absent.
  sqlite3_stmt* take(const std::string& key);
  // Puts a reset statement back, evicting the least recently used beyond capacity.
  void give_back(std::string key, sqlite3_stmt* stmt);
  void trim();
  void clear();
};

}  // namespace kestrune::db

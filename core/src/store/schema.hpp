#pragma once
// The cache database: its schema, the open sequence with its refusals and
// migrations, and the one setting.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "db/connection.hpp"
#include "platform/env.hpp"
#include "store/cache_path.hpp"

namespace kestrune::store {

using model::CoreError;
using model::Result;

inline constexpr int kSchemaVersion = 7;

// Nine CREATE TABLE and four CREATE INDEX statements, each IF NOT EXISTS.
extern const std::string_view kSchemaBatch;

// Opens the cache, creating it when missing and migrating it to version 7. A
// file of a newer version, or holding tables that are not ours, is refused and
// left exactly as it was. Failures read "本地数据库打不开（{path}）：{reason}".
Result<db::Connection> open_cache(const std::filesystem::path& path);

// "本地数据库打不开（{path}）：{reason}", the form of every failure to open the cache.
std::string cache_open_failure_text(const std::filesystem::path& path, std::string_view reason);

// "1" or "true" is on; any other text, NULL or no row is off.
Result<bool> load_show_titles(db::Connection& conn);
// Stores "1" or "0"; turning titles off also clears every stored title, in
// the same transaction.
Result<void> store_show_titles(db::Connection& conn, bool show);

// Every parsed row (sources, and through the cascade sessions, turns, steps and
// statistics), then the fingerprints; the setting and the labels stay.
Result<void> clear_cache_data(db::Connection& conn);

}  // namespace kestrune::store

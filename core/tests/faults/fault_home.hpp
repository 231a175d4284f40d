#pragma once
// Shared by the fault tests: product files written or damaged on demand, the
// readers of each product's transcripts, and a scan of one agent through the
// registry with what the user is shown of it.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "adapters/qwenwork/adapter.hpp"
#include "adapters/qwenwork/home_fixture.hpp"
#include "adapters/workbuddy/transcript.hpp"
#include "db/connection.hpp"
#include "model/json_forms.hpp"
#include "store/schema.hpp"
#include "sync/sync.hpp"

namespace kestrune::faults {

namespace fs = std::filesystem;
using adapters::qwenwork::test::build_database;
using adapters::qwenwork::test::read_fixture;
using adapters::qwenwork::test::write_file;

inline void append_file(const fs::path& path, std::string_view content) {
  std::ofstream(path, std::ios::binary | std::ios::app) << content;
}

inline std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The same bytes for every run: damage must be reproducible.
inline std::string random_bytes(size_t n, uint32_t seed) {
  std::mt19937 gen(seed);
  std::string out(n, '\0');
  for (char& c : out) c = static_cast<char>(gen() & 0xFF);
  return out;
}

enum class Product { WorkBuddy, QwenWork };

inline std::string_view product_name(Product p) {
  return p == Product::WorkBuddy ? "WorkBuddy" : "QwenWork";
}

inline model::Agent product_agent(Product p) {
  return p == Product::WorkBuddy ? model::Agent::WorkBuddy : model::Agent::QwenWork;
}

// The product's parse of one transcript that is a source of its own.
inline model::Result<model::ParsedSource> parse_product_transcript(Product p,
                                                                   const fs::path& path) {
  if (p == Product::WorkBuddy) {
    adapters::DiscoveredSource source;
    source.path = path;
    return adapters::workbuddy::parse_transcript(source, true);
  }
  return adapters::qwenwork::parse_transcript_source(path);
}

inline size_t turn_count(const model::ParsedSource& parsed) {
  size_t n = 0;
  for (const auto& s : parsed.sessions) n += s.turns.size();
  return n;
}

// The warnings of a parse as the cache stores them: the file's own and its sessions'.
inline model::Warnings all_warnings(const model::ParsedSource& parsed) {
  model::Warnings w = parsed.warnings;
  for (const auto& s : parsed.sessions) model::merge_counts(w, s.warnings);
  return w;
}

// The three products' homes in a fresh folder, and a cache beside them.
class FaultHome : public adapters::qwenwork::test::QwenHome {
 protected:
  fs::path workbuddy_root() const { return home() / ".workbuddy"; }
  // Where the product keeps a transcript that is a session of its own.
  fs::path transcript_path(Product p, std::string_view name) const {
    return (p == Product::WorkBuddy ? workbuddy_root() / "projects" : projects()) / "p" / name;
  }
  fs::path doubao_root() const { return home() / "Library/Application Support/DoubaoWork"; }
  fs::path snapshots() const { return doubao_root() / "coding/snapshot"; }
  fs::path cache_path() const { return dir_.path() / "cache/kestrune.db"; }

  db::Connection open() {
    auto cache = store::open_cache(cache_path());
    if (!cache) ADD_FAILURE() << cache.error().display();
    return std::move(*cache);
  }

  sync::AgentScanReport scan(db::Connection& cache, model::Agent agent,
                             const adapters::AdapterTable& table = adapters::registry()) {
    sync::SyncOptions options;
    options.agents = {agent};
    options.roots = {{model::Agent::WorkBuddy, workbuddy_root()},
                     {model::Agent::QwenWork, root()},
                     {model::Agent::DoubaoWork, doubao_root()}};
    auto reports = sync::sync_agent_sources(cache, table, options, nullptr);
    if (!reports || reports->size() != 1) {
      ADD_FAILURE() << "the scan itself failed";
      return {};
    }
    return std::move(reports->front());
  }

  // One column of every row of `sql`, as text ("NULL" for NULL).
  static std::vector<std::string> column(db::Connection& cache, std::string_view sql) {
    std::vector<std::string> out;
    auto stmt = cache.prepare(sql);
    EXPECT_TRUE(stmt) << stmt.error().display();
    if (!stmt) return out;
    while (stmt->step().value_or(false))
      out.push_back(stmt->get_optional_text(0).value_or(std::nullopt).value_or("NULL"));
    return out;
  }

  static int64_t count(db::Connection& cache, std::string_view table) {
    auto stmt = cache.prepare("SELECT COUNT(*) FROM " + std::string(table));
    if (!stmt || !stmt->step().value_or(false)) return -1;
    return stmt->get_i64(0).value_or(-1);
  }

  // The stored warnings of the source whose first session is `session_id`.
  static model::Warnings stored_warnings(db::Connection& cache, std::string_view session_id) {
    auto stmt = cache.prepare("SELECT warnings_json FROM sources WHERE session_id = ?1");
    EXPECT_TRUE(stmt && stmt->bind_all(session_id) && stmt->step().value_or(false))
        << "no source row for " << session_id;
    if (!stmt) return {};
    auto w = model::warnings_from_json(stmt->get_text(0).value_or(""));
    EXPECT_TRUE(w) << "stored warnings do not read";
    return w.value_or(model::Warnings{});
  }
};

}  // namespace kestrune::faults

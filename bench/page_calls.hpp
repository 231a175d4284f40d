#pragma once
// The read commands as the page sends them, with arguments taken from the
// cache at hand: the busiest task and turn, a keyset page from the middle of
// the history, and the page's default period of 30 days (ending with the
// newest turn's day, since a generated home's history is not recent).

#include <fmt/format.h>

#include <optional>
#include <string>
#include <vector>

#include "db/connection.hpp"

namespace kestrune::bench {

struct PageCall {
  std::string label;
  std::string name;
  std::string args;
};

inline std::optional<int64_t> one_integer(db::Connection& conn, const char* sql) {
  auto stmt = conn.prepare(sql);
  if (!stmt) return std::nullopt;
  auto more = stmt->step();
  if (!more || !*more || stmt->is_null(0)) return std::nullopt;
  auto v = stmt->get_i64(0);
  return v ? std::optional<int64_t>(*v) : std::nullopt;
}

// The filter the page sends: every agent, main sessions, a period.
inline std::string page_filter(std::optional<int64_t> since, std::optional<int64_t> until) {
  auto bound = [](std::optional<int64_t> v) { return v ? std::to_string(*v) : "null"; };
  return fmt::format(
      R"({{"agents":[],"recent":null,"kinds":["main"],"since_ms":{},"until_ms":{}}})", bound(since),
      bound(until));
}

// Empty when the cache holds no turn.
inline std::vector<PageCall> page_calls(db::Connection& conn) {
  auto task = one_integer(
      conn,
      "SELECT session_rowid FROM turns GROUP BY session_rowid ORDER BY COUNT(*) DESC LIMIT 1");
  auto turn = one_integer(
      conn, "SELECT turn_id FROM steps GROUP BY turn_id ORDER BY COUNT(*) DESC LIMIT 1");
  auto newest = one_integer(conn, "SELECT MAX(started_ms) FROM turns");
  auto middle = one_integer(conn,
                            "SELECT started_ms FROM turns ORDER BY started_ms "
                            "LIMIT 1 OFFSET (SELECT COUNT(*) / 2 FROM turns)");
  if (!task || !turn || !newest || !middle) return {};
  constexpr int64_t kDay = 86'400'000;
  const int64_t day_end = (*newest / kDay + 1) * kDay;
  const std::string all = page_filter(std::nullopt, std::nullopt);
  const std::string d30 = page_filter(day_end - 30 * kDay, day_end);
  return {
      {"overview (all)", "overview", fmt::format(R"({{"filter":{}}})", all)},
      {"overview (30 days)", "overview", fmt::format(R"({{"filter":{}}})", d30)},
      {"tasks 200", "tasks", fmt::format(R"({{"filter":{},"limit":200}})", all)},
      {"task (most turns)", "task", fmt::format(R"({{"sessionRowid":{}}})", *task)},
      {"turns first 200", "turns", fmt::format(R"({{"filter":{},"limit":200}})", all)},
      {"turns middle 200", "turns",
       fmt::format(R"({{"filter":{},"limit":200}})", page_filter(std::nullopt, *middle + 1))},
      {"turn (most steps)", "turn", fmt::format(R"({{"id":{}}})", *turn)},
      {"count", "count", fmt::format(R"({{"filter":{}}})", all)},
      {"coverage", "coverage", "{}"},
      {"status", "status", "{}"},
      {"benchmarks", "benchmarks", "{}"},
      {"benchmark_labels", "benchmark_labels", "{}"},
      {"review", "review", R"({"agent":"workbuddy"})"},
      {"settings", "settings", "{}"},
  };
}

}  // namespace kestrune::bench

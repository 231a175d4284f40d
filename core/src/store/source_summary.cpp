#include "store/source_summary.hpp"

namespace kestrune::store {

model::Result<std::vector<AgentSourceSummary>> agent_source_summary(db::Connection& conn) {
  auto stmt = conn.prepare_cached(
      "SELECT agent, COUNT(*), MAX(parsed_at_ms) FROM sources GROUP BY agent ORDER BY agent");
  if (!stmt) return std::unexpected(stmt.error());
  std::vector<AgentSourceSummary> out;
  for (;;) {
    auto more = stmt->step();
    if (!more) return std::unexpected(more.error());
    if (!*more) break;
    auto agent = stmt->get_text(0);
    if (!agent) return std::unexpected(agent.error());
    auto count = stmt->get_i64(1);
    if (!count) return std::unexpected(count.error());
    auto latest = stmt->get_optional_i64(2);
    if (!latest) return std::unexpected(latest.error());
    out.push_back({std::move(*agent), *count, *latest});
  }
  return out;
}

}  // namespace kestrune::store

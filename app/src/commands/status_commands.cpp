#include "commands/status_commands.hpp"

#include <map>

#include "adapters/agent_root.hpp"
#include "commands/json_forms.hpp"
#include "commands/task.hpp"
#include "model/json_forms.hpp"
#include "store/source_summary.hpp"

namespace kestrune::commands {

model::Result<std::vector<AgentStatus>> collect_agent_statuses(
    db::Connection& conn, const adapters::AdapterTable& adapters) {
  auto summaries = TRY(store::agent_cache_summaries(conn));
  auto rows = TRY(store::load_fingerprint_rows(conn));
  auto statuses = TRY(store::load_fingerprint_statuses(rows));
  std::map<model::Agent, store::FingerprintStatus> fingerprints;
  for (auto& f : statuses) fingerprints[f.agent] = std::move(f);

  const adapters::SourceAdapter& adapter = *adapters[0];
  AgentStatus s;
  s.agent = adapter.agent();
  s.implemented = adapter.implemented();
  auto root = adapters::find_agent_root(adapter);
  s.root = std::move(root.path);
  s.root_found = root.found;
  if (s.implemented) s.app_version = adapter.app_version();
  if (auto it = summaries.find(s.agent); it != summaries.end()) {
    s.sources = it->second.sources;
    s.sessions = it->second.sessions;
    s.turns = it->second.turns;
    s.last_parsed_ms = it->second.last_parsed_ms;
    s.warnings = std::move(it->second.warnings);
  }
  if (auto it = fingerprints.find(s.agent); it != fingerprints.end())
    s.fingerprint = std::move(it->second);
  std::vector<AgentStatus> out;
  out.push_back(std::move(s));
  return out;
}

void start_status(Call&& call, std::shared_ptr<CommandHost> host) {
  start_cache_command(
      std::move(call), std::move(host), no_arguments,
      [](db::Connection& conn) { return collect_agent_statuses(conn); }, agent_statuses_json);
}

void start_review(Call&& call, std::shared_ptr<CommandHost> host) {
  start_cache_command(
      std::move(call), std::move(host), [](ArgumentReader& args) { return args.agent("agent"); },
      [](db::Connection& conn, model::Agent agent) {
        return store::acknowledge_fingerprint(conn, agent);
      });
}

}  // namespace kestrune::commands

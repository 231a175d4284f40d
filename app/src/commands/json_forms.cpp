#include "commands/json_forms.hpp"

#include "platform/text.hpp"

namespace kestrune::commands {

using json::Json;
using json::number_or_null;
using json::value_or_null;

CommandResult<Json> path_value(const std::optional<std::filesystem::path>& path) {
  if (!path) return Json(nullptr);
  const std::string& bytes = path->native();
  if (!platform::is_valid_utf8(bytes)) return std::unexpected(std::string(kInvalidPathText));
  return Json(bytes);
}

Json fingerprint_value(const store::FingerprintStatus& f) {
  Json lines = Json::array();
  for (const auto& line : f.addition_lines) lines.push_back(line);
  Json out = Json::object();
  out["agent"] = model::to_text(f.agent);
  out["app_version"] = value_or_null(f.app_version);
  out["baseline_version"] = value_or_null(f.baseline_version);
  out["baseline_digest"] = f.baseline_digest;
  out["seen_digest"] = f.seen_digest;
  out["additions"] = model::structure_value(f.additions);
  out["addition_lines"] = std::move(lines);
  out["updated_at_ms"] = f.updated_at_ms;
  return out;
}

Json scan_progress_value(const sync::SyncProgress& p) {
  Json out = Json::object();
  out["agent"] = model::to_text(p.agent);
  out["phase"] = sync::to_text(p.phase);
  out["done"] = p.done;
  out["total"] = p.total;
  return out;
}

Json scan_failure_value(const sync::ScanFailure& f) {
  Json out = Json::object();
  out["label"] = platform::utf8_prefix(f.label, kFailureLabelChars);
  out["error"] = f.error;
  return out;
}

CommandResult<Json> scan_report_value(const sync::AgentScanReport& r) {
  auto root = path_value(r.root);
  if (!root) return std::unexpected(std::move(root.error()));
  Json failures = Json::array();
  for (const auto& f : r.failures) failures.push_back(scan_failure_value(f));
  Json out = Json::object();
  out["agent"] = model::to_text(r.agent);
  out["implemented"] = r.implemented;
  out["root"] = std::move(*root);
  out["root_found"] = r.root_found;
  out["app_version"] = value_or_null(r.app_version);
  out["discovered"] = r.discovered;
  out["parsed"] = r.parsed;
  out["unchanged"] = r.unchanged;
  out["removed"] = r.removed;
  out["failures"] = std::move(failures);
  out["elapsed_ms"] = r.elapsed_ms;
  out["fingerprint"] = r.fingerprint ? fingerprint_value(*r.fingerprint) : Json(nullptr);
  return out;
}

CommandResult<std::string> serialize_scan_result(
    const std::vector<sync::AgentScanReport>& reports) {
  Json agents = Json::array();
  for (const auto& r : reports) {
    auto report = TRY(scan_report_value(r));
    agents.push_back(std::move(report));
  }
  Json out = Json::object();
  out["agents"] = std::move(agents);
  return json::dump(out);
}

}  // namespace kestrune::commands

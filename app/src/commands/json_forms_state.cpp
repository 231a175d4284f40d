// The JSON forms of the agents' state: fingerprints, `status`, the scan's
// reports and progress, and the paths they carry. The other forms declared in
// json_forms.hpp are in json_forms.cpp.

#include <array>

#include "commands/json_forms.hpp"
#include "json/fields.hpp"
#include "model/enums.hpp"
#include "platform/text.hpp"

namespace kestrune::commands {
namespace {

using json::Field;
using json::Json;
using json::or_null;
using json::plain;
using json::text;

// A root, which path_value has already let through.
template <typename T>
void root(Json& out, std::string_view key, const T& r) {
  // An unset root comes out as null. The same fallback would turn a path that path_value refuses
  // into null, hiding the error, so a writer must check the root first, as agent_statuses_json and
  // scan_report_value do.
  out[std::string(key)] = path_value(r.root).value_or(Json(nullptr));
}

}  // namespace

// Keeps the path's native bytes unchanged: no path gives JSON null, valid UTF-8 gives a string,
// anything else gives kInvalidPathText as the error. JSON text has to be UTF-8, while a Linux file
// name may hold a lone 0xFF byte, so such a path must stop here.
CommandResult<Json> path_value(const std::optional<std::filesystem::path>& path) {
  if (!path) return Json(nullptr);
  const std::string& bytes = path->native();
  if (!platform::is_valid_utf8(bytes)) return std::unexpected(std::string(kInvalidPathText));
  return Json(bytes);
}

namespace {

using store::FingerprintStatus;
using sync::AgentScanReport;
using sync::ScanFailure;
using sync::SyncProgress;

// One table drives both fingerprint_value and the key list in state_page_forms, so a key added or
// renamed here changes both.
constexpr auto kFingerprint = std::to_array<Field<FingerprintStatus>>({
    {"agent", text<&FingerprintStatus::agent>},
    {"app_version", or_null<&FingerprintStatus::app_version>},
    {"baseline_version", or_null<&FingerprintStatus::baseline_version>},
    {"baseline_digest", plain<&FingerprintStatus::baseline_digest>},
    {"seen_digest", plain<&FingerprintStatus::seen_digest>},
    {"additions", json::as<&FingerprintStatus::additions, model::structure_value>},
    {"addition_lines", plain<&FingerprintStatus::addition_lines>},
    {"updated_at_ms", plain<&FingerprintStatus::updated_at_ms>},
});

// The root entry has its own writer because its bytes may not be UTF-8. That writer returns
// nothing and cannot report a refusal, which is why the check sits in agent_statuses_json.
constexpr auto kAgentStatus = std::to_array<Field<AgentStatus>>({
    {"agent", text<&AgentStatus::agent>},
    {"implemented", plain<&AgentStatus::implemented>},
    {"root", {root<AgentStatus>}},
    {"root_found", plain<&AgentStatus::root_found>},
    {"app_version", or_null<&AgentStatus::app_version>},
    {"sources", plain<&AgentStatus::sources>},
    {"sessions", plain<&AgentStatus::sessions>},
    {"turns", plain<&AgentStatus::turns>},
    {"last_parsed_ms", or_null<&AgentStatus::last_parsed_ms>},
    {"warnings", json::as<&AgentStatus::warnings, warnings_json>},
    {"fingerprint", json::or_null_as<&AgentStatus::fingerprint, fingerprint_value>},
});

constexpr auto kSyncProgress = std::to_array<Field<SyncProgress>>({
    {"agent", text<&SyncProgress::agent>},
    {"phase", text<&SyncProgress::phase>},
    {"done", plain<&SyncProgress::done>},
    {"total", plain<&SyncProgress::total>},
});

constexpr auto kScanFailure = std::to_array<Field<ScanFailure>>({
    {"label", {[](Json& out, std::string_view key, const ScanFailure& f) {
       // Only the written copy is cut, to kFailureLabelChars; the failure itself keeps its whole
       // label.
       out[std::string(key)] = platform::utf8_prefix(f.label, kFailureLabelChars);
     }}},
    {"error", plain<&ScanFailure::error>},
});

// Failures go through scan_failure_value, so a label inside a report gets the same cut as one
// written alone.
constexpr auto kScanReport = std::to_array<Field<AgentScanReport>>({
    {"agent", text<&AgentScanReport::agent>},
    {"implemented", plain<&AgentScanReport::implemented>},
    {"root", {root<AgentScanReport>}},
    {"root_found", plain<&AgentScanReport::root_found>},
    {"app_version", or_null<&AgentScanReport::app_version>},
    {"discovered", plain<&AgentScanReport::discovered>},
    {"parsed", plain<&AgentScanReport::parsed>},
    {"unchanged", plain<&AgentScanReport::unchanged>},
    {"removed", plain<&AgentScanReport::removed>},
    {"failures", json::list_as<&AgentScanReport::failures, scan_failure_value>},
    {"elapsed_ms", plain<&AgentScanReport::elapsed_ms>},
    {"fingerprint", json::or_null_as<&AgentScanReport::fingerprint, fingerprint_value>},
});

}  // namespace

Json fingerprint_value(const FingerprintStatus& f) {
  return json::write_fields(kFingerprint, f);
}

// One refused root fails the whole list: with three statuses and a bad second path, the first
// entry already built is dropped and only the error comes back. No statuses gives an empty array.
CommandResult<Json> agent_statuses_json(const std::vector<AgentStatus>& statuses) {
  Json out = Json::array();
  for (const auto& s : statuses) {
    // The one field that can refuse is checked before anything is written.
    if (auto root = path_value(s.root); !root)
      return std::unexpected("JSON error: " + root.error());
    out.push_back(json::write_fields(kAgentStatus, s));
  }
  return out;
}

Json scan_progress_value(const SyncProgress& p) {
  return json::write_fields(kSyncProgress, p);
}
Json scan_failure_value(const ScanFailure& f) {
  return json::write_fields(kScanFailure, f);
}

// Passes on path_value's error as it stands, without the "JSON error: " that agent_statuses_json
// puts in front.
CommandResult<Json> scan_report_value(const AgentScanReport& r) {
  TRY(path_value(r.root));  // the one field that can refuse, before anything is written
  return json::write_fields(kScanReport, r);
}

// Keeps the order of the reports under the one key "agents"; the first report whose root is
// refused ends the whole result with that error. No reports still gives the key, with an empty
// list.
CommandResult<std::string> serialize_scan_result(const std::vector<AgentScanReport>& reports) {
  Json agents = Json::array();
  for (const auto& r : reports) {
    auto report = TRY(scan_report_value(r));
    agents.push_back(std::move(report));
  }
  Json out = Json::object();
  out["agents"] = std::move(agents);
  return json::dump(out);
}

// The names are those of the page and can differ from the C++ type: SyncProgress goes out as
// ScanProgress.
std::vector<PageForm> state_page_forms() {
  return {
      {"FingerprintStatus", json::keys_of(kFingerprint)},
      {"AgentStatus", json::keys_of(kAgentStatus)},
      {"ScanProgress", json::keys_of(kSyncProgress)},
      {"ScanFailure", json::keys_of(kScanFailure)},
      {"AgentScanReport", json::keys_of(kScanReport)},
  };
}

}  // namespace kestrune::commands

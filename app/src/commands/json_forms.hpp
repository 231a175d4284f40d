#pragma once
// The JSON forms of the records that several commands and events share,
// written once: paths, fingerprints, the scan's reports and progress. The
// turn records are in record_json.hpp. Keys come in the records' field order.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/app_state.hpp"
#include "json/write.hpp"
#include "model/json_forms.hpp"
#include "model/records.hpp"
#include "model/structure.hpp"
#include "store/fingerprints.hpp"
#include "sync/sync.hpp"

namespace kestrune::commands {

// A path is written as its text only when its bytes are UTF-8: our writer
// would replace the others, and the page would get another path than ours.
inline constexpr std::string_view kInvalidPathText = "path contains invalid UTF-8 characters";
CommandResult<json::Json> path_value(const std::optional<std::filesystem::path>& path);

// Warnings, Structure and ContextUsage are written as their columns store
// them: model::warnings_value, model::structure_value and
// model::context_usage_value.
json::Json fingerprint_value(const store::FingerprintStatus& f);

// The `scan-progress` payload.
json::Json scan_progress_value(const sync::SyncProgress& p);
// A failure's label is cut to its first 8 characters here; the store keeps
// the whole stem.
inline constexpr size_t kFailureLabelChars = 8;
json::Json scan_failure_value(const sync::ScanFailure& f);
CommandResult<json::Json> scan_report_value(const sync::AgentScanReport& r);
// {"agents":[…]}: the `scan` answer and the `data-updated` payload. Fails with
// kInvalidPathText when a report's root is not UTF-8.
CommandResult<std::string> serialize_scan_result(const std::vector<sync::AgentScanReport>& reports);

}  // namespace kestrune::commands

#pragma once
// The JSON forms of the turn records, written the same by every command that
// answers them: keys in record order, absent optional texts left out where
// the form says so, non-finite numbers as null.

#include <map>
#include <string>

#include "json/write.hpp"
#include "model/records.hpp"
#include "store/turn_detail.hpp"
#include "store/turn_rows.hpp"

namespace kestrune::commands {

json::Json usage_json(const model::Usage& u);
json::Json context_json(const model::ContextUsage& c);
// {"calls","failures","ms"} and {"steps","ms","input_tokens","output_tokens","cost"},
// without the name, which their tables give as the key.
json::Json tool_stat_json(const model::ToolStat& s);
json::Json model_stat_json(const model::ModelStat& s);
// Objects keyed by name in byte order, each value as above.
json::Json tool_stats_json(const std::map<std::string, model::ToolStat>& stats);
json::Json model_stats_json(const std::map<std::string, model::ModelStat>& stats);
json::Json step_json(const model::Step& s);
json::Json turn_json(const model::Turn& t);
json::Json turn_row_json(const store::TurnRow& row);
json::Json turn_detail_json(const store::TurnDetail& detail);
// "unknown_event_types" is left out when there are none.
json::Json warnings_json(const model::Warnings& w);

}  // namespace kestrune::commands

#pragma once
// The JSON texts of the side records stored in JSON columns. One record always
// gives one text: compact, members in field order, maps in ascending byte order.

#include <string>
#include <string_view>

#include "json/write.hpp"
#include "model/error.hpp"
#include "model/records.hpp"

namespace kestrune::model {

// The same forms as values, for records that hold them: the page sees
// exactly what the columns store.
json::Json context_usage_value(const ContextUsage& c);
json::Json warnings_value(const Warnings& w);

std::string context_usage_to_json(const ContextUsage& c);
Result<ContextUsage> context_usage_from_json(std::string_view text);

std::string warnings_to_json(const Warnings& w);
Result<Warnings> warnings_from_json(std::string_view text);

}  // namespace kestrune::model

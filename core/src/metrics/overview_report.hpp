#pragma once
// The report of an overview, as the page exports it.

#include <string>

#include "metrics/overview.hpp"

namespace kestrune::metrics {

// Summary rows, then one row per tool and per model, in the overview's order.
// Opens with the byte-order mark.
std::string render_overview_csv(const Overview& o);

// A title, the metric table and, when there are any, the tool and model tables.
std::string render_overview_markdown(const Overview& o);

// The Chinese text of the source of a metric key; "缺失" for a key not held.
std::string_view source_of(const Overview& o, std::string_view key);

}  // namespace kestrune::metrics

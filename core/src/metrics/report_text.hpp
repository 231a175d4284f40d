#pragma once
// The small texts every report is made of: fixed decimals, durations, local
// times, table cells and CSV rows. No printf or stream is used for a number:
// both follow the process locale, which the desktop window sets to the user's
// (a comma as the decimal point in many of them).

#include <cstdint>
#include <initializer_list>
#include <map>
#include <string>
#include <string_view>

#include "model/enums.hpp"

namespace kestrune::metrics {

// The exact value rounded to `decimals` places, an exact tie to the even digit;
// no grouping, no exponent, no point when `decimals` is 0.
std::string fixed_decimals(double value, int decimals);

// Markdown table cell: "|" becomes "\|"; a line feed or a carriage return
// becomes one blank, so a cell never ends its row early.
std::string escape_table_cell(std::string_view text);

// "{ms} 毫秒" below one second, else seconds, minutes or hours with one decimal.
std::string format_duration_text(double ms);

// The instant in the local time zone as "%Y-%m-%d %H:%M:%S"; "?" outside the
// years 0000 to 9999.
std::string format_local_time(int64_t ms);

// Appends the cells joined by ","; a cell holding a comma, a double quote, a
// line feed or a carriage return is quoted with its quotes doubled. The row
// ends with a line feed.
void write_csv_row(std::string& out, std::initializer_list<std::string_view> cells);

// A cell of product text for a CSV report: one that a spreadsheet would read
// as a formula (it begins with =, +, -, @, a tab or a carriage return) gets a
// leading apostrophe, so it is shown instead of run.
std::string csv_text_cell(std::string_view text);

// "CNY 1.50，USD 0.12": units in byte order, two decimals, full-width commas.
// The text fills a table cell and units come from product databases, so each
// unit passes through escape_table_cell.
std::string cost_by_unit_text(const std::map<std::string, double>& by_unit);

// "WorkBuddy", "千问办公", "豆包工作".
std::string_view agent_display_name(model::Agent agent);

// "上报", "推定", "估算", "缺失".
std::string_view source_text(model::DurationSource source);

// UTF-8 byte-order mark that opens every CSV report, for spreadsheets.
inline constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";
// Stands for a value that cannot be given.
inline constexpr std::string_view kDash = "—";

}  // namespace kestrune::metrics

/*
 * Turns numbers, times, names and enum values into the text that the CSV and Markdown reports are
 * built from. Escaping differs by format: escape_table_cell serves Markdown tables, while CSV text
 * goes through csv_text_cell and then write_csv_row, which does the quoting.
 */
#include "metrics/report_text.hpp"

#include <fmt/format.h>
#include <time.h>

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace kestrune::metrics {

std::string fixed_decimals(double value, int decimals) {
  // The largest double has 309 integral digits.
  char buf[400];
  // With a sign and a point, 400 characters leave room for 89 decimals at any magnitude; a request
  // that does not fit ends in the abort below.
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, decimals);
  if (ec != std::errc{}) std::abort();
  return std::string(buf, end);
}

// A bare pipe would start a new cell and a line break would end the table row.
std::string escape_table_cell(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '|') {
      out += "\\|";
    } else if (c == '\n' || c == '\r') {
      out += ' ';
    } else {
      out += c;
    }
  }
  return out;
}

// The unit is chosen before rounding, so 59960 ms reads "60.0 秒" rather than "1.0 分". Negative
// values use the unit of their magnitude.
std::string format_duration_text(double ms) {
  double s = ms / 1000.0;
  double a = std::fabs(s);
  if (a < 1) return fixed_decimals(ms, 0) + " 毫秒";
  if (a < 60) return fixed_decimals(s, 1) + " 秒";
  if (a < 3600) return fixed_decimals(s / 60.0, 1) + " 分";
  return fixed_decimals(s / 3600.0, 1) + " 小时";
}

std::string format_local_time(int64_t ms) {
  // Whole seconds rounded down, so -1 ms is the last second before the epoch.
  int64_t seconds = ms / 1000 - (ms % 1000 < 0 ? 1 : 0);
  auto t = static_cast<time_t>(seconds);
  // TZ may change while the process runs (tests set it); localtime_r alone
  // reads it only once.
  tzset();
  struct tm tm{};
  if (!localtime_r(&t, &tm)) return "?";
  int64_t year = int64_t{tm.tm_year} + 1900;
  if (year < 0 || year > 9999) return "?";
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", year, tm.tm_mon + 1, tm.tm_mday,
                     tm.tm_hour, tm.tm_min, tm.tm_sec);
}

void write_csv_row(std::string& out, std::initializer_list<std::string_view> cells) {
  bool first = true;
  for (std::string_view cell : cells) {
    if (!first) out += ',';
    first = false;
    // Only cells holding a comma, quote or line break are quoted, with inner quotes doubled: a"b
    // becomes "a""b".
    if (cell.find_first_of(",\"\n\r") == std::string_view::npos) {
      out += cell;
      continue;
    }
    out += '"';
    for (char c : cell) {
      if (c == '"') out += '"';
      out += c;
    }
    out += '"';
  }
  out += '\n';
}

std::string csv_text_cell(std::string_view text) {
  // Spreadsheets may read text that starts with one of these as a formula. The apostrophe keeps it
  // text, so "=1+1" becomes "'=1+1".
  if (!text.empty() && std::string_view("=+-@\t\r").find(text.front()) != std::string_view::npos) {
    return "'" + std::string(text);
  }
  return std::string(text);
}

std::string cost_by_unit_text(const std::map<std::string, double>& by_unit) {
  std::string out;
  for (const auto& [unit, amount] : by_unit) {
    if (!out.empty()) out += "，";
    out += escape_table_cell(unit);
    out += ' ';
    out += fixed_decimals(amount, 2);
  }
  return out;
}

std::string_view agent_display_name(model::Agent agent) {
  switch (agent) {
    case model::Agent::WorkBuddy:
      return "WorkBuddy";
    case model::Agent::QwenWork:
      return "千问办公";
    case model::Agent::DoubaoWork:
      return "豆包工作";
  }
  // Reached only by a value that is none of the enumerators above.
  std::abort();
}

std::string_view source_text(model::DurationSource source) {
  switch (source) {
    case model::DurationSource::Reported:
      return "上报";
    case model::DurationSource::Inferred:
      return "推定";
    case model::DurationSource::Estimated:
      return "估算";
    case model::DurationSource::Missing:
      return "缺失";
  }
  std::abort();
}

}  // namespace kestrune::metrics

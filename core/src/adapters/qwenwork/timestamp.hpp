#pragma once
// The times that QwenWorkCN writes into its transcripts: numbers of seconds or
// of milliseconds, RFC 3339 texts, and date-times without an offset.

#include <cstdint>
#include <optional>
#include <string_view>

namespace kestrune::adapters::qwenwork {

// A number above 1e11 is already milliseconds; anything else is seconds. The
// fraction is dropped and the result saturates at the i64 limits; NaN gives 0.
int64_t timestamp_number_ms(double value);
// The same rule for a JSON integer, exact for every i64.
int64_t timestamp_integer_ms(int64_t value);

// "YYYY-MM-DD", then "T", "t" or a space, "hh:mm:ss", an optional fraction,
// then "Z", "z" or "+hh:mm"/"-hh:mm". Whole milliseconds of the instant.
std::optional<int64_t> parse_rfc3339_ms(std::string_view text);

// A date-time without an offset, taken as UTC: the text read as if "+00:00"
// followed it, in the form "%Y-%m-%dT%H:%M:%S%.f%:z".
std::optional<int64_t> parse_naive_utc_ms(std::string_view text);

// RFC 3339 first, then the form without an offset.
std::optional<int64_t> parse_timestamp_text(std::string_view text);

}  // namespace kestrune::adapters::qwenwork

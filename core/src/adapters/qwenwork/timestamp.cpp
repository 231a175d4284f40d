#include "adapters/qwenwork/timestamp.hpp"

#include <chrono>

#include "model/time_math.hpp"

namespace kestrune::adapters::qwenwork {
namespace {

constexpr double kMillisecondsAbove = 100000000000.0;

// A cursor over the text; every reader consumes only on success.
struct Scanner {
  std::string_view s;
  size_t i = 0;

  bool done() const { return i == s.size(); }
  bool take(char c) {
    if (i < s.size() && s[i] == c) {
      ++i;
      return true;
    }
    return false;
  }
  bool is_digit() const { return i < s.size() && s[i] >= '0' && s[i] <= '9'; }
  // Between `min` and `max` digits, as many as there are.
  std::optional<int64_t> digits(size_t min, size_t max) {
    size_t start = i;
    int64_t v = 0;
    while (i - start < max && is_digit()) v = v * 10 + (s[i++] - '0');
    if (i - start < min) {
      i = start;
      return std::nullopt;
    }
    return v;
  }
  // A fraction after its point: the milliseconds of its first three digits;
  // further digits are read and dropped.
  std::optional<int64_t> fraction_ms() {
    if (!is_digit()) return std::nullopt;
    int64_t ms = 0;
    size_t n = 0;
    for (; is_digit(); ++i, ++n) {
      if (n < 3) ms = ms * 10 + (s[i] - '0');
    }
    for (; n < 3; ++n) ms *= 10;
    return ms;
  }
};

struct Fields {
  int64_t year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, ms = 0;
  int64_t offset_s = 0;
};

std::optional<int64_t> instant_ms(const Fields& f) {
  using namespace std::chrono;
  if (f.year < int(year::min()) || f.year > int(year::max())) return std::nullopt;
  if (f.month < 1 || f.month > 12 || f.day < 1 || f.day > 31) return std::nullopt;
  year_month_day ymd{year(int(f.year)), month(unsigned(f.month)), day(unsigned(f.day))};
  if (!ymd.ok() || f.hour > 23 || f.minute > 59 || f.second > 60) return std::nullopt;
  // A leap second (second 60) lands on the next second, as the instant it names.
  int64_t days = sys_days(ymd).time_since_epoch().count();
  int64_t secs = days * 86400 + f.hour * 3600 + f.minute * 60 + f.second - f.offset_s;
  return secs * 1000 + f.ms;
}

}  // namespace

int64_t timestamp_number_ms(double value) {
  if (value > kMillisecondsAbove) return model::truncate_to_i64(value);
  return model::truncate_to_i64(value * 1000.0);
}

int64_t timestamp_integer_ms(int64_t value) {
  if (value > static_cast<int64_t>(kMillisecondsAbove)) return value;
  return model::truncate_to_i64(static_cast<double>(value) * 1000.0);
}

std::optional<int64_t> parse_rfc3339_ms(std::string_view text) {
  Scanner sc{text};
  Fields f;
  auto two = [&](int64_t& out) {
    auto v = sc.digits(2, 2);
    if (v) out = *v;
    return v.has_value();
  };
  auto y = sc.digits(4, 4);
  if (!y) return std::nullopt;
  f.year = *y;
  if (!sc.take('-') || !two(f.month) || !sc.take('-') || !two(f.day)) return std::nullopt;
  if (!sc.take('T') && !sc.take('t') && !sc.take(' ')) return std::nullopt;
  if (!two(f.hour) || !sc.take(':') || !two(f.minute) || !sc.take(':') || !two(f.second))
    return std::nullopt;
  if (sc.take('.')) {
    auto ms = sc.fraction_ms();
    if (!ms) return std::nullopt;
    f.ms = *ms;
  }
  if (!sc.take('Z') && !sc.take('z')) {
    int64_t sign;
    if (sc.take('+')) {
      sign = 1;
    } else if (sc.take('-')) {
      sign = -1;
    } else {
      return std::nullopt;
    }
    int64_t oh, om;
    if (!two(oh) || !sc.take(':') || !two(om) || oh > 23 || om > 59) return std::nullopt;
    f.offset_s = sign * (oh * 3600 + om * 60);
  }
  if (!sc.done()) return std::nullopt;
  return instant_ms(f);
}

std::optional<int64_t> parse_naive_utc_ms(std::string_view text) {
  // The offset "+00:00" that the form ends with is ours, so the text itself
  // must end right after the seconds or their fraction.
  Scanner sc{text};
  Fields f;
  auto num = [&](int64_t& out, size_t max) {
    auto v = sc.digits(1, max);
    if (v) out = *v;
    return v.has_value();
  };
  // A year of more than four digits needs its sign.
  if (sc.take('-')) {
    auto y = sc.digits(1, 6);
    if (!y) return std::nullopt;
    f.year = -*y;
  } else if (sc.take('+')) {
    auto y = sc.digits(1, 6);
    if (!y) return std::nullopt;
    f.year = *y;
  } else if (!num(f.year, 4)) {
    return std::nullopt;
  }
  if (!sc.take('-') || !num(f.month, 2) || !sc.take('-') || !num(f.day, 2) || !sc.take('T') ||
      !num(f.hour, 2) || !sc.take(':') || !num(f.minute, 2) || !sc.take(':') || !num(f.second, 2))
    return std::nullopt;
  if (sc.take('.')) {
    auto ms = sc.fraction_ms();
    if (!ms) return std::nullopt;
    f.ms = *ms;
  }
  if (!sc.done()) return std::nullopt;
  return instant_ms(f);
}

std::optional<int64_t> parse_timestamp_text(std::string_view text) {
  if (auto ms = parse_rfc3339_ms(text)) return ms;
  return parse_naive_utc_ms(text);
}

}  // namespace kestrune::adapters::qwenwork

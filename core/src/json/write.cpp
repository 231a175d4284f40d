/*
 * Serializes a JSON tree into one string by recursion, appending each piece to the same output
 * buffer. Numbers and plain strings are laid out here, while strings that need escapes or UTF-8
 * repair go to the nlohmann library. The functions for a single double share the tree writer's
 * float layout, so a number looks the same in an error text as in a document.
 */
#include "json/write.hpp"

#include <charconv>
#include <cmath>
#include <string_view>

#include "platform/text.hpp"

namespace kestrune::json {
namespace {

using nlohmann::detail::value_t;

template <typename Int>
void put_integer(std::string& out, Int v) {
  // A 64-bit integer takes at most 20 characters, sign included, so to_chars has room and r.ec is
  // not checked.
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

// The shortest digits that read back to v, laid out as the page's readers
// have always received them: plain decimals from 1e-5 up to below 1e16,
// otherwise one digit, the point and the rest, "e" and the exponent without
// "+" or leading zeros (1e21, 1.5e-7).
void put_float(std::string& out, double v) {
  if (!std::isfinite(v)) {
    out += "null";
    return;
  }
  // A whole number below 1e16 is its integer and ".0" (counts of tokens and
  // milliseconds mostly); zero keeps its sign below.
  if (v != 0 && std::fabs(v) < 1e16 && std::trunc(v) == v) {
    // The 1e16 bound keeps this cast within int64_t; 2500 comes out as "2500.0".
    put_integer(out, static_cast<int64_t>(v));
    out += ".0";
    return;
  }
  char buf[40];
  // Without a precision, to_chars gives the shortest digits that round-trip, at most 17 of them,
  // which also bounds digit_buf below.
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<size_t>(r.ptr - buf));
  if (sci.front() == '-') {
    out += '-';
    sci.remove_prefix(1);
  }
  size_t e = sci.find('e');
  char digit_buf[24];
  size_t digit_count = 0;
  // Collects the digits without the point: 123.45 arrives as 1.2345e+02 and leaves "12345" with
  // exponent 2, so point is 3 and the text splits after "123".
  for (char c : sci.substr(0, e)) {
    if (c != '.') digit_buf[digit_count++] = c;
  }
  std::string_view digits(digit_buf, digit_count);
  std::string_view exp_text = sci.substr(e + 1);
  // from_chars does not accept a leading plus sign.
  if (exp_text.front() == '+') exp_text.remove_prefix(1);
  int exponent = 0;
  std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exponent);

  const int length = static_cast<int>(digits.size());
  const int point = exponent + 1;  // 10^(point-1) <= |v| < 10^point
  // Nonzero whole numbers below 1e16 have already returned, so zero is what comes here: digits "0"
  // and point 1 give "0.0", or "-0.0" after the sign.
  if (point >= length && point <= 16) {
    out += digits;
    out.append(static_cast<size_t>(point - length), '0');
    out += ".0";
  } else if (point > 0 && point <= 16) {
    out += digits.substr(0, static_cast<size_t>(point));
    out += '.';
    out += digits.substr(static_cast<size_t>(point));
  } else if (point > -5 && point <= 0) {
    // 1e-5 has digits "1" and point -4, so four zeros follow "0." and the result is 0.00001.
    out += "0.";
    out.append(static_cast<size_t>(-point), '0');
    out += digits;
  } else {
    // 1.5e-7 has point -6 and 1e21 has point 22, both outside the plain ranges; a lone digit gets
    // no decimal point.
    out += digits[0];
    if (length > 1) {
      out += '.';
      out += digits.substr(1);
    }
    out += 'e';
    put_integer(out, point - 1);
  }
}

bool needs_escaping(std::string_view s) {
  // The unsigned type matters: as signed values, bytes from 0x80 up would be negative and pass for
  // control characters.
  for (unsigned char c : s) {
    if (c < 0x20 || c == '"' || c == '\\') return true;
  }
  return !platform::is_valid_utf8(s);
}

void put_string(std::string& out, const std::string& s) {
  if (!needs_escaping(s)) {
    out += '"';
    out += s;
    out += '"';
    return;
  }
  // Escapes and the replacement of invalid UTF-8 stay the library's.
  out += Json(s).dump(-1, ' ', false, Json::error_handler_t::replace);
}

void put_value(std::string& out, const Json& v) {
  switch (v.type()) {
    case value_t::object: {
      out += '{';
      bool first = true;
      for (auto it = v.begin(); it != v.end(); ++it) {
        if (!first) out += ',';
        first = false;
        put_string(out, it.key());
        out += ':';
        put_value(out, it.value());
      }
      out += '}';
      return;
    }
    case value_t::array: {
      out += '[';
      bool first = true;
      for (const auto& item : v) {
        if (!first) out += ',';
        first = false;
        put_value(out, item);
      }
      out += ']';
      return;
    }
    case value_t::string:
      put_string(out, v.get_ref<const std::string&>());
      return;
    case value_t::boolean:
      out += v.get<bool>() ? "true" : "false";
      return;
    case value_t::number_integer:
      put_integer(out, v.get<std::int64_t>());
      return;
    case value_t::number_unsigned:
      put_integer(out, v.get<std::uint64_t>());
      return;
    case value_t::number_float:
      put_float(out, v.get<double>());
      return;
    case value_t::null:
      out += "null";
      return;
    case value_t::binary:
    case value_t::discarded:
      break;
  }
  // Binary and discarded values have no layout of their own here and take the library's.
  out += v.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace

std::string float_text(double v) {
  std::string out;
  put_float(out, v);
  return out;
}

void append_float(std::string& out, double v) {
  put_float(out, v);
}

std::string dump(const Json& value) {
  std::string out;
  out.reserve(128);
  put_value(out, value);
  return out;
}

// Turns NaN and infinities into null before they enter a tree, so code that inspects the tree sees
// the same null that dump would print.
Json number_or_null(std::optional<double> v) {
  if (!v || !std::isfinite(*v)) return nullptr;
  return *v;
}

}  // namespace kestrune::json

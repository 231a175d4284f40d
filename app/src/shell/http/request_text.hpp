#pragma once
// The loopback server's reading of request text: the raw head as it arrives,
// the fields a request is judged by, and the pieces of its target.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrune::shell::http {

// How a call's body is to be read: the media type alone decides, case aside,
// with parameters (charset) allowed after it.
enum class BodyKind { Json, Bytes, Refused };
BodyKind body_kind(std::string_view content_type);

// A Host of the host-and-port form: a name or an IPv4 address (letters,
// digits, dots and dashes) or a bracketed IPv6 address, then an optional
// port of digits. Anything else is no host at all.
bool host_form(std::string_view host);

// The raw path of a request target, before any decoding.
std::string_view target_path(std::string_view target);

// The value of one query parameter, percent-decoded; none when absent.
std::optional<std::string> query_param(std::string_view target, std::string_view name);

// Where a request head ends in what has arrived (looked for from `from` on):
// the size of the head with its empty line, none while it is still coming,
// or Malformed for a line that ends in a bare LF, which a server and a proxy
// could read differently.
struct HeadEnd {
  enum Kind { Incomplete, Complete, Malformed } kind = Incomplete;
  size_t size = 0;
};
HeadEnd find_head_end(std::string_view bytes, size_t from);

// A header line that goes on over the next (obs-fold): a line break followed
// by a space or a tab before the empty line that ends the head.
bool has_folded_line(std::string_view head);

// Transfer-Encoding as a request may use it: absent, or on HTTP/1.1 (version
// 11) the one coding "chunked" and nothing else. Any other list leaves the
// body's end to guessing, which is how one request hides another.
bool transfer_coding_allowed(const std::vector<std::string_view>& values, unsigned version);

// What a chunked body left unparsed is the start of a chunk line or of the
// trailer; a bare LF in it ends no line for the parser, which would wait
// forever for the CR.
bool has_bare_lf(std::string_view pending);

}  // namespace kestrune::shell::http

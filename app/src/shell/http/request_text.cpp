/*
 * These are stateless checks and splitters for request text, working on string views of the
 * caller's buffer. The helpers above body_kind compare and trim single fields. The head functions
 * scan raw bytes for line ends, while the others judge one header value or cut up the target. A
 * view that target_path gives back points into its argument and lasts no longer than that buffer;
 * query_param returns a string of its own.
 */
#include "shell/http/request_text.hpp"

#include <cctype>

#include "shell/asset_table.hpp"

namespace kestrune::shell::http {

namespace {

// `text` is `lower` (written in lower case), case aside.
bool equals_ignoring_case(std::string_view text, std::string_view lower) {
  if (text.size() != lower.size()) return false;
  // Equal sizes keep lower[i] in range. The cast matters because std::tolower is undefined for a
  // negative char other than EOF, which a byte above 127 can be.
  for (size_t i = 0; i < text.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(text[i])) != lower[i]) return false;
  return true;
}

// `text` without the spaces and tabs around it.
std::string_view trim_blanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

}  // namespace

BodyKind body_kind(std::string_view content_type) {
  // Without a ';' find gives npos and substr keeps the whole value. "Application/JSON ;
  // charset=utf-8" is cut to "Application/JSON ", then trimmed and matched as Json.
  const std::string_view type = content_type.substr(0, content_type.find(';'));
  auto is = [&](std::string_view want) { return equals_ignoring_case(trim_blanks(type), want); };
  if (is("application/json")) return BodyKind::Json;
  // A call without a body type, or with a byte stream, is the bytes payload.
  if (content_type.empty() || is("application/octet-stream")) return BodyKind::Bytes;
  return BodyKind::Refused;
}

bool host_form(std::string_view host) {
  std::string_view name = host;
  std::string_view port;
  if (host.starts_with('[')) {
    // For "[::1]:8080" close is 4, the loop checks "::1", and rest is ":8080", which leaves "8080"
    // as the port.
    const size_t close = host.find(']');
    if (close == std::string_view::npos) return false;
    for (char c : host.substr(1, close - 1))
      if (!std::isxdigit(static_cast<unsigned char>(c)) && c != ':' && c != '.') return false;
    const std::string_view rest = host.substr(close + 1);
    if (!rest.empty() && !rest.starts_with(':')) return false;
    port = rest.empty() ? rest : rest.substr(1);
    // The brackets would fail the name check below, and what they hold has been checked already.
    name = {};
  } else if (const size_t colon = host.rfind(':'); colon != std::string_view::npos) {
    // An IPv6 address without brackets ends up refused: "::1" splits at its last colon, and the
    // ":" left in name is no allowed character.
    name = host.substr(0, colon);
    port = host.substr(colon + 1);
    if (port.empty()) return false;
  }
  for (char c : name)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-') return false;
  if (port.size() > 5) return false;
  for (char c : port)
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  return !host.empty();
}

std::string_view target_path(std::string_view target) {
  return target.substr(0, target.find('?'));
}

std::optional<std::string> query_param(std::string_view target, std::string_view name) {
  const size_t q = target.find('?');
  if (q == std::string_view::npos) return std::nullopt;
  std::string_view rest = target.substr(q + 1);
  while (!rest.empty()) {
    const size_t amp = rest.find('&');
    std::string_view pair = rest.substr(0, amp);
    rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
    const size_t eq = pair.find('=');
    // Names are compared undecoded and the first match wins. A pair without '=' has its whole text
    // as the name.
    if (pair.substr(0, eq) == name)
      return percent_decode(eq == std::string_view::npos ? std::string_view()
                                                         : pair.substr(eq + 1));
  }
  return std::nullopt;
}

HeadEnd find_head_end(std::string_view bytes, size_t from) {
  for (size_t at = bytes.find('\n', from); at != std::string_view::npos;
       at = bytes.find('\n', at + 1)) {
    if (at == 0 || bytes[at - 1] != '\r') return {HeadEnd::Malformed, 0};
    // In "GET / HTTP/1.1\r\n\r\n" the LF at 15 ends a line and the one at 17 completes the head,
    // so size is 18. Both tests look back from the LF, so a scan resumed at `from` still sees an
    // ending split between two reads.
    if (at >= 3 && bytes.substr(at - 3, 4) == "\r\n\r\n") return {HeadEnd::Complete, at + 1};
  }
  return {};
}

bool has_folded_line(std::string_view head) {
  // The size test keeps head[at + 2] in range and stops at the CRLF that ends the head.
  for (size_t at = head.find("\r\n"); at != std::string_view::npos && at + 2 < head.size();
       at = head.find("\r\n", at + 2)) {
    if (head[at + 2] == ' ' || head[at + 2] == '\t') return true;
  }
  return false;
}

bool transfer_coding_allowed(const std::vector<std::string_view>& values, unsigned version) {
  if (values.empty()) return true;
  if (version < 11) return false;
  size_t codings = 0;
  bool chunked = false;
  for (std::string_view value : values) {
    while (!value.empty()) {
      const size_t comma = value.find(',');
      const std::string_view coding = trim_blanks(value.substr(0, comma));
      value = comma == std::string_view::npos ? std::string_view() : value.substr(comma + 1);
      ++codings;
      chunked = equals_ignoring_case(coding, "chunked");
    }
  }
  // Codings are counted across all the header's values: "gzip, chunked" counts 2 and is refused,
  // as is "chunked" sent twice. A header present but empty counts 0 and is refused too.
  return codings == 1 && chunked;
}

bool has_bare_lf(std::string_view pending) {
  for (size_t at = pending.find('\n'); at != std::string_view::npos;
       at = pending.find('\n', at + 1)) {
    // An LF as the first byte has nothing before it, so it counts as bare.
    if (at == 0 || pending[at - 1] != '\r') return true;
  }
  return false;
}

}  // namespace kestrune::shell::http

/*
 * Parses a transcript line by line and turns its user and assistant lines into timeline events;
 * lines of other types add no events. read_one_line takes each line through the JSON parse and
 * read_line, records its keys, session id and workspace hash, and ends in dispatch, which picks
 * user_events or assistant_events. A line that cannot be read is counted and skipped, so the lines
 * after it are still read. The parser is shared by the lines of a thread, so text that outlives a
 * line is copied out of its views.
 */
#include "adapters/qwenwork/transcript.hpp"

#include <array>

#include "adapters/json_lines.hpp"
#include "adapters/qwenwork/timestamp.hpp"
#include "adapters/record_fields.hpp"
#include "json/read.hpp"
#include "json/tolerant.hpp"
#include "model/hash.hpp"

namespace kestrune::adapters::qwenwork {
namespace {

using json::Element;
using model::Result;
using simdjson::dom::element_type;

// Moves a read value into its field; the error, if any, ends the record.
template <typename T, typename Field>
Result<void> store(Result<T> r, Field& field) {
  // TRY leaves with the error before the assignment, so a failed read does not touch the field.
  field = TRY(std::move(r));
  return {};
}

struct Block {
  std::optional<std::string_view> type;
  std::optional<std::string_view> id;
  std::optional<std::string_view> name;
  std::optional<std::string_view> tool_use_id;
  std::optional<bool> is_error;
};

struct Message {
  std::optional<std::string_view> model;
  std::optional<std::string_view> stop_reason;
  // A text content is accepted but not kept; only a list of blocks matters.
  std::vector<Block> blocks;
};

// The views point into the parser's document and die at the next parse, so a Line must not be kept
// beyond its own line.
struct Line {
  std::optional<std::string_view> type;
  std::optional<int64_t> timestamp;
  std::optional<bool> is_meta;
  std::optional<bool> is_api_error;
  std::optional<std::string_view> cwd;
  std::optional<std::string_view> session_id;
  std::optional<Message> message;
};

// Field orders are the positional orders.
constexpr std::array<std::string_view, 5> kBlockFields{"type", "id", "name", "tool_use_id",
                                                       "is_error"};
constexpr json::RecordShape kBlockShape{"Block", kBlockFields, 0};
constexpr std::array<std::string_view, 3> kMessageFields{"model", "stop_reason", "content"};
constexpr json::RecordShape kMessageShape{"Message", kMessageFields, 0};
// A name's position here is its case number in read_line, as with the block and message names in
// their readers. Reordering a table means renumbering its switch.
constexpr std::array<std::string_view, 7> kLineFields{
    "type", "timestamp", "isMeta", "isApiErrorMessage", "cwd", "sessionId", "message"};
constexpr json::RecordShape kLineShape{"Line", kLineFields, kLineFields.size()};

Result<std::optional<int64_t>> read_timestamp(Element v) {
  switch (v.type()) {
    // Null means no time rather than an error: the line is still read, and dispatch decides
    // whether the time was needed.
    case element_type::NULL_VALUE:
      return std::nullopt;
    case element_type::INT64:
      // 1700000000 is taken as seconds and gives 1700000000000, while 1700000000000 is above 1e11
      // and stays as it is.
      return timestamp_integer_ms(int64_t(v));
    // simdjson reports UINT64 only for integers beyond the int64 range. Such a value counts as
    // milliseconds and saturates, so the precision lost in the double does not matter.
    case element_type::UINT64:
    case element_type::DOUBLE:
      return timestamp_number_ms(double(v));
    case element_type::STRING:
      if (auto ms = parse_timestamp_text(std::string_view(v))) return *ms;
      // A text in neither form fails the whole record, so the line ends up in skipped_lines.
      return model::text_error("not a timestamp");
    default:
      return model::text_error(json::invalid_type(v, "an ISO 8601 timestamp"));
  }
}

Result<Block> read_block(Element v) {
  Block b;
  TRY(json::visit_record(v, kBlockShape, [&](size_t i, Element f) -> Result<void> {
    switch (i) {
      case 0:
        return store(json::read_text(f), b.type);
      case 1:
        return store(json::read_text(f), b.id);
      case 2:
        return store(json::read_text(f), b.name);
      case 3:
        return store(json::read_text(f), b.tool_use_id);
      default:
        b.is_error = json::read_flag(f);
        return {};
    }
  }));
  return b;
}

Result<void> read_content(Element v, Message& m) {
  switch (v.type()) {
    case element_type::NULL_VALUE:
    // Plain text leaves `blocks` empty, which user_events then takes as a prompt.
    case element_type::STRING:
      return {};
    case element_type::ARRAY:
      for (Element e : simdjson::dom::array(v)) {
        // A null entry is passed over; another entry that does not read as a block fails the line.
        if (e.is_null()) continue;
        auto b = TRY(read_block(e));
        m.blocks.push_back(b);
      }
      return {};
    default:
      return model::text_error(json::invalid_type(v, "a string or a list of blocks"));
  }
}

Result<std::optional<Message>> read_message(Element v) {
  // Null counts as no message, which dispatch reports as a skipped line.
  if (v.is_null()) return std::nullopt;
  Message m;
  TRY(json::visit_record(v, kMessageShape, [&](size_t i, Element f) -> Result<void> {
    switch (i) {
      case 0:
        return store(json::read_text(f), m.model);
      case 1:
        return store(json::read_text(f), m.stop_reason);
      default:
        return read_content(f, m);
    }
  }));
  return m;
}

Result<Line> read_line(Element v) {
  Line line;
  TRY(json::visit_record(v, kLineShape, [&](size_t i, Element f) -> Result<void> {
    switch (i) {
      case 0:
        return store(json::read_text(f), line.type);
      case 1:
        return store(read_timestamp(f), line.timestamp);
      case 2:
        line.is_meta = json::read_flag(f);
        return {};
      case 3:
        line.is_api_error = json::read_flag(f);
        return {};
      case 4:
        return store(json::read_text(f), line.cwd);
      case 5:
        return store(json::read_text(f), line.session_id);
      default:
        return store(read_message(f), line.message);
    }
  }));
  return line;
}

// Known types that carry no turn event. dispatch drops them without a warning, with or without a
// timestamp.
bool is_bookkeeping(std::string_view type) {
  constexpr std::array<std::string_view, 7> kTypes{"system",
                                                   "summary",
                                                   "active-leaf",
                                                   "last-prompt",
                                                   "runtime-config",
                                                   "file-history-snapshot",
                                                   "workspace-directories"};
  for (auto t : kTypes)
    if (t == type) return true;
  return false;
}

// The stop reasons that finish a turn. Others, such as "tool_use", leave it open so that the tool
// results can still join it.
bool ends_turn(std::string_view stop_reason) {
  return stop_reason == "end_turn" || stop_reason == "max_tokens" ||
         stop_reason == "stop_sequence" || stop_reason == "refusal";
}

// Lines need not be in time order: 500 followed by 300 gives first 300 and last 500.
void widen(Transcript& t, int64_t at) {
  t.first_event_ms = t.first_event_ms ? std::min(*t.first_event_ms, at) : at;
  t.last_event_ms = t.last_event_ms ? std::max(*t.last_event_ms, at) : at;
}

void user_events(const Line& line, const Message& m, int64_t at, Transcript& t) {
  bool has_results = false;
  // One tool_result block makes the whole line a result, whatever other blocks it has. A block
  // without a type compares unequal and does not count.
  for (const Block& b : m.blocks) has_results = has_results || b.type == "tool_result";
  if (has_results) {
    TimelineEvent ev;
    ev.kind = model::StepKind::ToolResult;
    ev.at_ms = at;
    for (const Block& b : m.blocks) {
      // A result without an id cannot be paired and is left out. If that empties the list, the
      // event is still added, and the turn builder counts it as an orphan.
      if (b.type != "tool_result" || !b.tool_use_id) continue;
      ev.tool_results.push_back(ToolResultRef{std::string(*b.tool_use_id), b.is_error == true});
    }
    t.events.push_back(std::move(ev));
    return;
  }
  // A meta line is not a prompt; as one it would close the open turn and start another. This test
  // comes after the results, so a meta line with results still delivers them.
  if (line.is_meta == true) return;
  TimelineEvent ev;
  ev.kind = model::StepKind::UserPrompt;
  ev.at_ms = at;
  t.events.push_back(std::move(ev));
}

void assistant_events(const Line& line, const Message& m, int64_t at, Transcript& t) {
  TimelineEvent ev;
  ev.kind = model::StepKind::ModelOutput;
  ev.at_ms = at;
  if (m.model) ev.model = std::string(*m.model);
  ev.is_error = line.is_api_error == true;
  for (const Block& b : m.blocks) {
    if (b.type != "tool_use") continue;
    // A call without an id keeps an empty one: the turn builder counts the call but does not wait
    // for its result.
    ev.tool_calls.push_back(ToolCallRef{b.id ? std::string(*b.id) : std::string(),
                                        b.name ? std::string(*b.name) : std::string("<unnamed>"),
                                        false});
  }
  t.events.push_back(std::move(ev));
  // The end marker must follow the output, because the turn builder closes the turn on it and an
  // output after that would be an orphan.
  if (m.stop_reason && ends_turn(*m.stop_reason)) {
    TimelineEvent end;
    end.kind = model::StepKind::TurnEnd;
    end.at_ms = at;
    end.end_text = std::string(*m.stop_reason);
    t.events.push_back(std::move(end));
  }
}

void dispatch(const Line& line, Transcript& t) {
  std::string_view type = line.type.value_or(std::string_view());
  const bool user = type == "user";
  if (user || type == "assistant") {
    if (!line.timestamp) {
      ++t.warnings.events_without_timestamp;
      return;
    }
    // The span widens before the message is looked at, so lines that give no event, such as meta
    // lines, still stretch it.
    widen(t, *line.timestamp);
    if (!line.message) {
      ++t.warnings.skipped_lines;
    } else if (user) {
      user_events(line, *line.message, *line.timestamp, t);
    } else {
      assistant_events(line, *line.message, *line.timestamp, t);
    }
    return;
  }
  if (is_bookkeeping(type)) return;
  // A line without a type is counted here under the empty name.
  if (line.timestamp) {
    ++t.warnings.unknown_event_types[std::string(type)];
  } else {
    ++t.warnings.events_without_timestamp;
  }
}

bool is_blank(std::string_view s) {
  // An empty view has nothing to find either, so it is blank too.
  return s.find_first_not_of(" \t\n\f\r") == std::string_view::npos;
}

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// `text` is a line that is not blank, its byte-order mark dropped; with
// `padded` it is followed by simdjson's padding and parses in place.
void read_one_line(simdjson::dom::parser& parser, std::string_view text, bool padded,
                   Transcript& t) {
  auto root = padded ? json::parse_padded(parser, text) : json::parse(parser, text);
  if (!root) {
    ++t.warnings.skipped_lines;
    return;
  }
  auto line = read_line(*root);
  if (!line) {
    ++t.warnings.skipped_lines;
    return;
  }
  // Counted before dispatch, so a timed user line without a message adds to both event_count and
  // skipped_lines.
  ++t.event_count;
  // The parsed line is the whole text, so its keys are the text's keys.
  if (auto keys = record_keys(*root)) {
    std::string kind = "event:" + std::string(line->type.value_or(std::string_view()));
    add_record_fields(t.structure.fields, kind, *keys);
    // `kind` may be moved from only now, after add_record_fields has read it.
    t.structure.kinds.insert(std::move(kind));
  }
  // The first id wins. This runs before dispatch, so bookkeeping lines can supply the id and the
  // folder too.
  if (!t.session_id && line->session_id) t.session_id = std::string(*line->session_id);
  if (!t.workspace_hash && line->cwd) t.workspace_hash = model::sha256_hex(*line->cwd);
  dispatch(*line, t);
}

// One parser per thread lets threads read transcripts side by side and reuses its memory from line
// to line. A new parse overwrites the document of the one before.
simdjson::dom::parser& line_parser() {
  thread_local simdjson::dom::parser parser = json::make_record_parser();
  return parser;
}

}  // namespace

void read_transcript_line(std::string_view line, Transcript& into) {
  // The mark goes first, so that a line holding nothing else counts as blank.
  if (line.starts_with(kByteOrderMark)) line.remove_prefix(kByteOrderMark.size());
  if (is_blank(line)) return;
  read_one_line(line_parser(), line, false, into);
}

model::Result<Transcript> read_transcript(const std::filesystem::path& path) {
  auto reader = TRY(JsonLineReader::open(path));
  Transcript t;
  simdjson::dom::parser& parser = line_parser();
  while (true) {
    // A read error in mid-file returns the error alone; the lines gathered so far are dropped.
    auto line = TRY(reader.next());
    if (!line) break;
    read_one_line(parser, *line, true, t);
  }
  return t;
}

}  // namespace kestrune::adapters::qwenwork

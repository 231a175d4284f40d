/*
 * Turns a transcript into one Session by feeding its lines, in file order, to a TranscriptParse.
 * Each line is parsed as JSON, read as a RawEvent, counted, and mined for its keys and title; if
 * it has a timestamp it also widens the session's time range and goes through dispatch to the
 * TurnBuilder. finish then consumes the parse and assembles the ParsedSource. The fields of a
 * RawEvent are views into the parser's document, which the next line replaces, so state kept
 * across lines is held in owned values.
 */
#include "adapters/workbuddy/transcript.hpp"

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "adapters/clip.hpp"
#include "adapters/json_lines.hpp"
#include "adapters/record_fields.hpp"
#include "adapters/turn_builder.hpp"
#include "adapters/workbuddy/records.hpp"
#include "model/hash.hpp"
#include "model/time_math.hpp"
#include "platform/paths.hpp"

namespace kestrune::adapters::workbuddy {
namespace {

using model::StepKind;

// The line parser is replaced when it holds more than this 1 MiB and the next line is short.
// Asking for both keeps a run of long lines from rebuilding it each time.
constexpr size_t kKeepCapacity = size_t{1024} * 1024;

// Types that are WorkBuddy's bookkeeping: known, and no event.
constexpr std::string_view kQuietTypes[] = {"ai-title",           "session-meta",
                                            "model-usage",        "credit-usage",
                                            "resend-fork-notice", "file-history-snapshot"};

bool is_quiet(std::string_view type) {
  return std::ranges::find(kQuietTypes, type) != std::end(kQuietTypes);
}

// The working state of one parse.
class TranscriptParse {
 public:
  explicit TranscriptParse(bool with_titles)
      : with_titles_(with_titles), parser_(json::make_record_parser()) {}

  // Takes one line through all its steps. The order matters: a line without a timestamp still
  // counts as an event and adds its structure and title, but returns before the time range, the
  // workspace hash and the turns.
  void line(std::string_view text) {
    // The parser keeps the capacity of the longest line it met; a short line
    // after a huge one gives that memory back.
    if (parser_.capacity() > kKeepCapacity && text.size() < JsonLineReader::kReadSize) {
      parser_ = json::make_record_parser();
    }
    auto root = json::parse_padded(parser_, text);
    if (!root) {
      out_.warnings.skipped_lines += 1;
      return;
    }
    // Valid JSON that does not read as a record counts as skipped, just like text that is no JSON.
    auto event = read_raw_event(*root);
    if (!event) {
      out_.warnings.skipped_lines += 1;
      return;
    }
    RawEvent& e = *event;
    std::string_view type = e.type.value_or("");
    std::string_view role = e.role.value_or("");

    // Declared out here because e.name becomes a view of it and is read again in dispatch. A
    // "Skill" call with the arguments {"skill":"pdf"} is thus recorded as the tool "Skill::pdf";
    // without a usable skill the name stays "Skill".
    std::string skill_name;
    if (type == "function_call" && e.name == "Skill") {
      if (auto skill = skill_of(*root)) {
        skill_name = "Skill::" + *skill;
        e.name = skill_name;
      }
    }

    out_.event_count += 1;
    record_structure(*root, type, role);
    if (with_titles_ && (type == "session-meta" || type == "ai-title")) take_title(*root, type);

    if (!e.timestamp) {
      out_.warnings.events_without_timestamp += 1;
      return;
    }
    int64_t at_ms = model::truncate_to_i64(*e.timestamp);
    // The flag is needed because 0 is a possible time and cannot mean "none yet". Lines may be out
    // of order: times 500, 300, 900 give a first of 300 and a last of 900.
    if (!have_time_) {
      first_ms_ = last_ms_ = at_ms;
      have_time_ = true;
    } else {
      first_ms_ = std::min(first_ms_, at_ms);
      last_ms_ = std::max(last_ms_, at_ms);
    }
    // The first dated line with a cwd decides, and later folders change nothing. The hash is
    // stored, not the path.
    if (!workspace_hash_ && e.cwd) workspace_hash_ = model::sha256_hex(*e.cwd);
    dispatch(e, type, role, at_ms);
  }

  // Callable on an rvalue alone, since it moves the collected state out; the object is not to be
  // used afterwards. It pushes one Session even if no line was usable, and then leaves its start
  // and end unset.
  model::ParsedSource finish(const DiscoveredSource& source) && {
    for (auto& [kind, keys] : fields_) {
      add_record_fields(out_.structure.fields, kind, keys);
      out_.structure.kinds.insert(kind);
    }
    TurnBatch batch = std::move(turns_).finish();
    model::Session session;
    session.session_id = platform::file_stem_text(source.path);
    session.kind = source.kind;
    session.parent_session_id = source.parent_session_id;
    if (have_time_) {
      session.started_ms = first_ms_;
      session.ended_ms = last_ms_;
    }
    session.workspace_hash = std::move(workspace_hash_);
    session.title = std::move(title_);
    session.turns = std::move(batch.turns);
    session.warnings = std::move(batch.warnings);
    out_.first_event_ms = session.started_ms;
    out_.last_event_ms = session.ended_ms;
    out_.sessions.push_back(std::move(session));
    return std::move(out_);
  }

 private:
  // The skill a "Skill" call names, clipped; nothing when it names none.
  std::optional<std::string> skill_of(json::Element root) {
    auto line = read_skill_call_line(root);
    if (!line || !line->arguments) return std::nullopt;
    json::Element args = *line->arguments;
    std::optional<std::string_view> skill;
    if (args.is_string()) {
      // A second parser: the line's document must outlive this reading.
      if (!args_parser_) args_parser_.emplace(json::make_record_parser());
      auto parsed = read_record_text(*args_parser_, std::string_view(args), read_skill_args);
      // This view points into args_parser_'s document. That parser is a member, so the view
      // outlives this block and stays valid until clip_text has made its own string.
      if (parsed) skill = parsed->skill;
    } else if (args.is_object()) {
      // Of a key given twice the last counts, as it would in a map.
      for (auto [key, value] : simdjson::dom::object(args)) {
        if (key != "skill") continue;
        // A last value that is no string clears an earlier one: {"skill":"a","skill":3} names no
        // skill.
        skill = value.is_string() ? std::optional<std::string_view>(value) : std::nullopt;
      }
    }
    if (!skill) return std::nullopt;
    return clip_text(*skill, kSkillChars);
  }

  // The line's kind and top-level keys, gathered here by view (no allocation
  // once a kind and key have been met) and handed to the Structure at the end.
  void record_structure(json::Element root, std::string_view type, std::string_view role) {
    // A line in the positional array form has no keys to record, though it is still dispatched.
    if (!root.is_object()) return;
    // A user message is filed under "event:message:user". Assigning to the member reuses its
    // buffer from line to line.
    kind_.assign("event:");
    append_record_kind_label(kind_, type, role);
    auto it = fields_.find(kind_);
    if (it == fields_.end()) it = fields_.emplace(kind_, KeySet()).first;
    for (auto [key, value] : simdjson::dom::object(root)) {
      if (!it->second.contains(key)) it->second.emplace(key);
    }
  }

  // An "ai-title" line replaces whatever title is held, while a "session-meta" line just fills an
  // empty one. The titles A from session-meta, B from ai-title and C from session-meta therefore
  // end as B. A title that clips to nothing leaves the held one in place.
  void take_title(json::Element root, std::string_view type) {
    auto line = read_title_line(root);
    if (!line) return;
    std::optional<std::string_view> candidate = line->ai_title;
    if (!candidate && line->meta) candidate = line->meta->title;
    if (!candidate) return;
    auto clipped = clip_text(*candidate, kTitleChars);
    if (!clipped) return;
    if (type == "ai-title" || !title_) title_ = std::move(clipped);
  }

  // Maps a dated line to at most one timeline event. A message whose role is neither user nor
  // assistant matches no branch and is counted as unknown, for example under "message:system".
  void dispatch(const RawEvent& e, std::string_view type, std::string_view role, int64_t at_ms) {
    // Stands in for missing provider data, so the branches below need no null check: no usage, no
    // model, no error.
    static const Provider kNoProvider;
    const Provider& provider = e.provider_data ? *e.provider_data : kNoProvider;
    if (type == "message" && role == "user") {
      TimelineEvent prompt;
      prompt.kind = StepKind::UserPrompt;
      prompt.at_ms = at_ms;
      turns_.add(prompt);
    } else if ((type == "message" && role == "assistant") || type == "reasoning") {
      turns_.add(model_event_from_provider(at_ms, false, std::nullopt, std::nullopt, provider));
    } else if (type == "function_call") {
      turns_.add(model_event_from_provider(at_ms, true, e.call_id, e.name, provider));
    } else if (type == "function_call_result") {
      turns_.add(tool_result(e, provider, at_ms));
    } else if (type == "acp-terminal-state") {
      TimelineEvent end;
      end.kind = StepKind::TurnEnd;
      end.at_ms = at_ms;
      if (e.stop_reason) end.end_text = std::string(*e.stop_reason);
      turns_.add(end);
    } else if (type == "context-usage") {
      turns_.add(context_snapshot(e, at_ms));
    } else if (!is_quiet(type)) {
      std::string label = record_kind_label(type, role);
      out_.warnings.unknown_event_types[std::move(label)] += 1;
    }
  }

  static TimelineEvent tool_result(const RawEvent& e, const Provider& provider, int64_t at_ms) {
    TimelineEvent result;
    result.kind = StepKind::ToolResult;
    result.at_ms = at_ms;
    // A result without a call id cannot be tied to a call; the event is still sent, with its time
    // but no tool result.
    if (!e.call_id) return result;
    // Anything but a completed status is a failure; a completed call can
    // still report one through its raw response.
    bool is_error = true;
    // An absent status compares unequal and so counts as a failure. With "completed", a raw
    // response that lacks the error flag counts as success.
    if (e.status == "completed") {
      is_error = false;
      if (provider.tool_result && provider.tool_result->raw_response) {
        is_error = provider.tool_result->raw_response->is_error.value_or(false);
      }
    }
    result.tool_results.push_back(ToolResultRef{std::string(*e.call_id), is_error});
    return result;
  }

  static TimelineEvent context_snapshot(const RawEvent& e, int64_t at_ms) {
    TimelineEvent snapshot;
    snapshot.kind = StepKind::ContextSnapshot;
    snapshot.at_ms = at_ms;
    model::ContextUsage& c = snapshot.context.emplace();
    c.total_tokens = e.context_tokens;
    // A line without the breakdown still gives a snapshot, carrying the total alone.
    if (const auto& u = e.usage_by_category) {
      c.system_prompt_tokens = u->system_prompt;
      c.conversation_tokens = u->conversation;
      c.tools_tokens = u->tools;
      c.mcp_tokens = u->mcp;
      c.skills_tokens = u->skills;
    }
    return snapshot;
  }

  bool with_titles_;
  simdjson::dom::parser parser_;
  // Created when the first string-form skill arguments turn up, then reused.
  std::optional<simdjson::dom::parser> args_parser_;
  model::ParsedSource out_;
  TurnBuilder turns_;
  using KeySet = std::set<std::string, std::less<>>;
  // Keys seen per kind. The transparent comparison lets both levels be searched by string_view
  // without building a string.
  std::map<std::string, KeySet, std::less<>> fields_;
  std::string kind_;
  bool have_time_ = false;
  int64_t first_ms_ = 0;
  int64_t last_ms_ = 0;
  std::optional<std::string> workspace_hash_;
  std::optional<std::string> title_;
};

}  // namespace

// An error from opening or reading returns at once, and what was parsed up to then is dropped.
Result<model::ParsedSource> parse_transcript(const DiscoveredSource& source, bool with_titles) {
  auto reader = TRY(JsonLineReader::open(source.path));
  TranscriptParse parse(with_titles);
  while (true) {
    auto line = TRY(reader.next());
    if (!line) break;
    parse.line(*line);
  }
  return std::move(parse).finish(source);
}

}  // namespace kestrune::adapters::workbuddy

#include "adapters/qwenwork/database.hpp"

#include <limits>
#include <set>
#include <unordered_map>

#include "adapters/clip.hpp"
#include "adapters/db_copy.hpp"
#include "adapters/qwenwork/discovery.hpp"
#include "adapters/qwenwork/transcript.hpp"
#include "json/tolerant.hpp"
#include "model/hash.hpp"
#include "model/structure.hpp"
#include "model/time_math.hpp"

namespace kestrune::adapters::qwenwork {
namespace fs = std::filesystem;
using model::CoreError;
using model::Result;

namespace {

// clang-format off
constexpr std::string_view kTablesSql =
    "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%' ORDER BY name";

// The snapshot members are read only from an ext that is valid JSON: one
// malformed ext would otherwise make json_extract fail the whole statement,
// and with it every session of the database.
constexpr std::string_view kSubChatsHead =
    "SELECT s.id, s.session_id, s.created_at, s.updated_at, c.worktree_path,\n"
    "       json_extract(CASE WHEN json_valid(s.ext) THEN s.ext END, '$.contextUsageSnapshot.totalTokens'),\n"
    "       json_extract(CASE WHEN json_valid(s.ext) THEN s.ext END, '$.contextUsageSnapshot.model'),\n"
    "       json_extract(CASE WHEN json_valid(s.ext) THEN s.ext END, '$.contextUsageSnapshot.updatedAt'),\n"
    "       json_extract(CASE WHEN json_valid(s.ext) THEN s.ext END, '$.contextUsageSnapshot.cost.amount'),\n"
    "       json_extract(CASE WHEN json_valid(s.ext) THEN s.ext END, '$.contextUsageSnapshot.cost.currency'),\n";
constexpr std::string_view kSubChatsTitle = "       COALESCE(NULLIF(s.name, ''), NULLIF(c.name, ''))\n";
constexpr std::string_view kSubChatsNoTitle = "       NULL\n";
constexpr std::string_view kSubChatsTail =
    "FROM sub_chats s LEFT JOIN chats c ON c.id = s.chat_id\n"
    "ORDER BY s.created_at, s.id";

constexpr std::string_view kAssistantMessagesSql =
    "SELECT m.message_id, m.sub_chat_id, m.sequence, m.created_at, m.updated_at,\n"
    "       json_extract(m.metadata, '$.durationMs'),\n"
    "       json_extract(m.metadata, '$.status'),\n"
    "       json_extract(m.metadata, '$.resultSubtype'),\n"
    "       json_extract(m.metadata, '$.modelId')\n"
    "FROM messages m\n"
    "WHERE m.role = 'assistant' AND json_valid(m.metadata)\n"
    "  AND json_extract(m.metadata, '$.durationMs') IS NOT NULL\n"
    "ORDER BY m.created_at, m.rowid";

constexpr std::string_view kPreviousUserSql =
    "SELECT sequence, created_at FROM messages\n"
    "WHERE sub_chat_id = ?1 AND role = 'user' AND sequence < ?2\n"
    "ORDER BY sequence DESC LIMIT 1";

constexpr std::string_view kToolCountsSql =
    "SELECT json_extract(p.value, '$.toolName'), json_extract(p.value, '$.state'), COUNT(*)\n"
    "FROM messages m, json_each(CASE WHEN json_valid(m.parts) THEN m.parts ELSE '[]' END) p\n"
    "WHERE m.sub_chat_id = ?1 AND m.sequence > ?2 AND m.sequence <= ?3 AND m.role = 'assistant'\n"
    "  AND json_extract(p.value, '$.toolCallId') IS NOT NULL\n"
    "  AND json_extract(p.value, '$.toolName') IS NOT NULL\n"
    "GROUP BY 1, 2";

constexpr std::string_view kTrajectorySql =
    "SELECT event_type, COUNT(*) FROM agent_trajectory_log WHERE turn_id = ?1 GROUP BY 1";
// clang-format on

// An identifier in double quotes, each double quote inside doubled: whatever
// a table is called, the name stays one identifier and the statement one pragma.
std::string quote_identifier(std::string_view name) {
  std::string out = "\"";
  for (char c : name) {
    out += c;
    if (c == '"') out += '"';
  }
  out += '"';
  return out;
}

// An integer or real value as itself, a text as the number it reads as (the
// products store numbers as text too); anything else (NULL, a blob, a text that
// is no number) is no number.
std::optional<double> number_at(const db::Statement& s, int i) {
  if (auto v = s.get_optional_f64(i)) return *v;
  auto text = s.get_optional_text(i);
  if (!text || !*text) return std::nullopt;
  return json::number_from_text(**text);
}

std::optional<int64_t> truncated_at(const db::Statement& s, int i) {
  auto v = number_at(s, i);
  if (!v) return std::nullopt;
  return model::truncate_to_i64(*v);
}

// Text fields take only text values; a text that is not UTF-8 counts as absent.
std::optional<std::string> text_at(const db::Statement& s, int i) {
  auto v = s.get_optional_text(i);
  if (!v) return std::nullopt;
  return std::move(*v);
}

std::string required_text_at(const db::Statement& s, int i) {
  return text_at(s, i).value_or("");
}

std::string skip_reason_for(std::string_view table) {
  return "数据库里没有 " + std::string(table) + " 表，这个版本的结构还不认识";
}

// What one sub-chat gathers until its session is built.
struct SubChatState {
  std::vector<model::Turn> transcript_turns;
  std::vector<model::Turn> database_turns;
  model::Warnings warnings;
  std::optional<model::Structure> transcript_structure;
};

struct TranscriptTurns {
  std::vector<model::Turn> turns;
  model::Warnings warnings;
  model::Structure structure;
};

// The transcripts of the sessions in `keys`, turned into turns. Every
// transcript is read, so that one that cannot be read fails the parse
// whatever session it holds; a later file with the same id replaces the earlier.
Result<std::unordered_map<std::string, TranscriptTurns>> load_transcript_turns(
    const fs::path& root, const std::set<std::string>& keys) {
  auto paths = TRY(list_project_transcripts(projects_folder(root)));
  std::unordered_map<std::string, TranscriptTurns> out;
  for (const fs::path& path : paths) {
    auto transcript = TRY(read_transcript(path));
    if (!transcript.session_id || !keys.contains(*transcript.session_id)) continue;
    TurnBatch batch = build_turns(transcript.events);
    TranscriptTurns entry{std::move(batch.turns), std::move(transcript.warnings),
                          std::move(transcript.structure)};
    // The builder's own counters belong to the session as much as the reader's.
    model::merge_counts(entry.warnings, batch.warnings);
    out.insert_or_assign(*transcript.session_id, std::move(entry));
  }
  return out;
}

std::string session_key(const SubChatRow& row) {
  return row.session_id && !row.session_id->empty() ? *row.session_id : row.id;
}

// Each table and its columns into `structure`; gives the table names.
Result<std::set<std::string>> add_table_structure(db::Connection& conn,
                                                  model::Structure& structure) {
  auto tables = TRY(load_tables(conn));
  std::set<std::string> names;
  for (auto& [name, columns] : tables) {
    std::string kind = "table:" + name;
    structure.kinds.insert(kind);
    auto& fields = structure.fields[kind];
    fields.insert(columns.begin(), columns.end());
    names.insert(name);
  }
  return names;
}

// The sub-chats in statement order, each with what it gathers, and the place
// of each sub-chat id (the last row of an id wins).
struct SubChats {
  std::vector<SubChatRow> rows;
  std::vector<SubChatState> states;
  std::unordered_map<std::string, size_t> by_id;
};

// The sub-chats, each given the turns of its session's transcript.
Result<SubChats> load_sub_chats_with_transcripts(db::Connection& conn, const fs::path& root,
                                                 bool with_titles) {
  SubChats chats;
  chats.rows = TRY(load_sub_chats(conn, with_titles));
  std::set<std::string> keys;
  for (const auto& row : chats.rows) keys.insert(session_key(row));
  auto transcripts = TRY(load_transcript_turns(root, keys));

  chats.states.resize(chats.rows.size());
  for (size_t i = 0; i < chats.rows.size(); ++i) {
    const SubChatRow& row = chats.rows[i];
    auto node = transcripts.extract(session_key(row));
    if (!node.empty()) {
      TranscriptTurns& t = node.mapped();
      chats.states[i].transcript_turns = std::move(t.turns);
      chats.states[i].warnings = std::move(t.warnings);
      chats.states[i].transcript_structure = std::move(t.structure);
    }
    chats.by_id.insert_or_assign(row.id, i);
  }
  return chats;
}

// The database turn of one assistant message of `chat`; none when a turn of
// the sub-chat's transcript already stands for it. A reported duration that
// the message's times do not bear out is counted in `warnings`.
Result<std::optional<model::Turn>> message_turn(db::Connection& conn, bool has_trajectory,
                                                const AssistantMessageRow& msg,
                                                const SubChatRow& chat, SubChatState& state,
                                                model::Warnings& warnings) {
  auto previous = TRY(previous_user_message(conn, msg.sub_chat_id, msg.sequence));
  std::optional<double> previous_created_s;
  if (previous) previous_created_s = previous->created_s;

  DatabaseTurnInput in;
  in.timing = turn_timing(previous_created_s, msg.created_s, msg.updated_s, chat.context_updated_ms,
                          msg.duration_ms);
  if (msg.duration_ms && in.timing.duration_source != model::DurationSource::Reported)
    ++warnings.inconsistent_reported_durations;

  const int64_t after = previous ? previous->sequence : std::numeric_limits<int64_t>::min();
  auto tools = TRY(tool_counts(conn, msg.sub_chat_id, after, msg.sequence));
  if (tools) in.tools = std::move(*tools);

  const int64_t reference = in.timing.duration_source == model::DurationSource::Reported
                                ? in.timing.start_ms
                                : in.timing.estimated_start_ms;
  if (transcript_covers(state.transcript_turns, reference, in.timing.estimated_start_ms,
                        comparison_count(in.tools)))
    return std::nullopt;

  if (has_trajectory) {
    auto events = TRY(trajectory_event_counts(conn, msg.message_id));
    if (events) {
      for (const auto& [type, count] : *events)
        if (type == "assistant_message") in.step_count = count;
    }
  }
  in.duration_ms = msg.duration_ms;
  in.status = msg.status;
  in.result_subtype = msg.result_subtype;
  in.model = msg.model_id ? msg.model_id : chat.context_model;
  return database_turn(in);
}

// Every assistant message with a reported duration counts as an event; those
// of a known sub-chat become its database turns, in message order.
Result<void> add_database_turns(db::Connection& conn, bool has_trajectory, SubChats& chats,
                                model::ParsedSource& out) {
  auto messages = TRY(load_assistant_messages(conn));
  for (const AssistantMessageRow& msg : messages) {
    ++out.event_count;
    auto found = chats.by_id.find(msg.sub_chat_id);
    if (found == chats.by_id.end()) continue;
    SubChatState& state = chats.states[found->second];
    auto turn = TRY(
        message_turn(conn, has_trajectory, msg, chats.rows[found->second], state, out.warnings));
    if (turn) state.database_turns.push_back(std::move(*turn));
  }
  return {};
}

// The session of one sub-chat: its row's columns, its transcript's warnings,
// and its transcript and database turns merged; its times widened to cover
// its turns.
model::Session build_session(const SubChatRow& row, SubChatState& state) {
  model::Session session;
  session.session_id = session_key(row);
  session.kind = model::SessionKind::Main;
  if (row.title) session.title = clip_text(*row.title, kTitleChars);
  if (row.worktree_path) session.workspace_hash = model::sha256_hex(*row.worktree_path);
  if (row.context_total_tokens && *row.context_total_tokens > 0) {
    model::ContextUsage context;
    context.total_tokens = row.context_total_tokens;
    session.context = context;
  }
  session.cost = row.cost;
  session.cost_unit = row.cost_unit;
  session.warnings = std::move(state.warnings);
  session.turns =
      merge_session_turns(std::move(state.transcript_turns), std::move(state.database_turns));
  session.started_ms = row.created_ms;
  session.ended_ms = row.updated_ms;
  if (!session.turns.empty()) {
    const model::Turn& first = session.turns.front();
    const model::Turn& last = session.turns.back();
    if (!session.started_ms || first.started_ms < *session.started_ms)
      session.started_ms = first.started_ms;
    if (!session.ended_ms || last.ended_ms > *session.ended_ms) session.ended_ms = last.ended_ms;
  }
  return session;
}

// The source's first and last event widened to the session's turns.
void add_event_span(const model::Session& session, model::ParsedSource& out) {
  for (const model::Turn& t : session.turns) {
    for (int64_t at : {t.started_ms, t.ended_ms}) {
      out.first_event_ms = out.first_event_ms ? std::min(*out.first_event_ms, at) : at;
      out.last_event_ms = out.last_event_ms ? std::max(*out.last_event_ms, at) : at;
    }
  }
}

}  // namespace

Result<std::vector<std::pair<std::string, std::vector<std::string>>>> load_tables(
    db::Connection& conn) {
  std::vector<std::pair<std::string, std::vector<std::string>>> tables;
  {
    auto stmt = TRY(conn.prepare(kTablesSql));
    TRY(stmt.for_each_row([&](db::Statement& s) {
      tables.emplace_back(required_text_at(s, 0), std::vector<std::string>{});
    }));
  }
  for (auto& [name, columns] : tables) {
    auto stmt = TRY(conn.prepare("PRAGMA table_info(" + quote_identifier(name) + ")"));
    TRY(stmt.for_each_row([&](db::Statement& s) {
      if (auto column = text_at(s, 1)) columns.push_back(std::move(*column));
    }));
  }
  return tables;
}

Result<std::vector<SubChatRow>> load_sub_chats(db::Connection& conn, bool with_titles) {
  std::string sql(kSubChatsHead);
  sql += with_titles ? kSubChatsTitle : kSubChatsNoTitle;
  sql += kSubChatsTail;
  auto stmt = TRY(conn.prepare(sql));
  std::vector<SubChatRow> rows;
  TRY(stmt.for_each_row([&](db::Statement& s) {
    SubChatRow row;
    row.id = required_text_at(s, 0);
    row.session_id = text_at(s, 1);
    if (row.session_id && row.session_id->empty()) row.session_id.reset();
    if (auto v = number_at(s, 2)) row.created_ms = seconds_to_ms(*v);
    if (auto v = number_at(s, 3)) row.updated_ms = seconds_to_ms(*v);
    row.worktree_path = text_at(s, 4);
    row.context_total_tokens = number_at(s, 5);
    row.context_model = text_at(s, 6);
    row.context_updated_ms = truncated_at(s, 7);
    row.cost = number_at(s, 8);
    row.cost_unit = text_at(s, 9);
    row.title = text_at(s, 10);
    rows.push_back(std::move(row));
  }));
  return rows;
}

Result<std::vector<AssistantMessageRow>> load_assistant_messages(db::Connection& conn) {
  auto stmt = TRY(conn.prepare(kAssistantMessagesSql));
  std::vector<AssistantMessageRow> rows;
  TRY(stmt.for_each_row([&](db::Statement& s) {
    AssistantMessageRow row;
    row.message_id = required_text_at(s, 0);
    row.sub_chat_id = required_text_at(s, 1);
    row.sequence = truncated_at(s, 2).value_or(0);
    row.created_s = number_at(s, 3);
    row.updated_s = number_at(s, 4);
    row.duration_ms = truncated_at(s, 5);
    row.status = text_at(s, 6);
    row.result_subtype = text_at(s, 7);
    row.model_id = text_at(s, 8);
    rows.push_back(std::move(row));
  }));
  return rows;
}

Result<std::optional<PreviousUserMessage>> previous_user_message(db::Connection& conn,
                                                                 const std::string& sub_chat_id,
                                                                 int64_t sequence) {
  auto stmt = TRY(conn.prepare_cached(kPreviousUserSql));
  TRY(stmt.bind_all(sub_chat_id, sequence));
  auto more = TRY(stmt.step());
  if (!more) return std::nullopt;
  return PreviousUserMessage{truncated_at(stmt, 0).value_or(0), number_at(stmt, 1)};
}

Result<std::optional<ToolCounts>> tool_counts(db::Connection& conn, const std::string& sub_chat_id,
                                              int64_t after_sequence, int64_t up_to_sequence) {
  auto stmt = conn.prepare_cached(kToolCountsSql);
  if (!stmt) return std::optional<ToolCounts>{};
  TRY(stmt->bind_all(sub_chat_id, after_sequence, up_to_sequence));
  ToolCounts counts;
  TRY(stmt->for_each_row([&](db::Statement& s) {
    auto tool = text_at(s, 0);
    if (!tool) return;
    auto state = text_at(s, 1);
    add_tool_count(counts, *tool, truncated_at(s, 2).value_or(0), state == "output-error");
  }));
  return counts;
}

Result<std::optional<std::vector<std::pair<std::string, int64_t>>>> trajectory_event_counts(
    db::Connection& conn, const std::string& message_id) {
  auto stmt = conn.prepare_cached(kTrajectorySql);
  if (!stmt) return std::optional<std::vector<std::pair<std::string, int64_t>>>{};
  TRY(stmt->bind_all(message_id));
  std::vector<std::pair<std::string, int64_t>> counts;
  TRY(stmt->for_each_row([&](db::Statement& s) {
    if (auto type = text_at(s, 0))
      counts.emplace_back(std::move(*type), truncated_at(s, 1).value_or(0));
  }));
  return counts;
}

Result<model::ParsedSource> parse_agents_db(const fs::path& source, const fs::path& root,
                                            bool with_titles) {
  auto copy = TRY(copy_source_db(source, kAgentsCopyPrefix));
  // Declared after the copy, so the connection closes before the copy goes.
  auto conn = TRY(db::Connection::open(copy.path()));
  TRY(conn.set_busy_timeout(kBusyTimeoutMs));

  model::ParsedSource out;
  auto names = TRY(add_table_structure(conn, out.structure));
  for (std::string_view required : {"sub_chats", "messages"}) {
    if (!names.contains(std::string(required))) {
      out.skip_reason = skip_reason_for(required);
      return out;
    }
  }
  const bool has_trajectory = names.contains("agent_trajectory_log");

  auto chats = TRY(load_sub_chats_with_transcripts(conn, root, with_titles));
  out.event_count += static_cast<int64_t>(chats.rows.size());
  TRY(add_database_turns(conn, has_trajectory, chats, out));
  for (size_t i = 0; i < chats.rows.size(); ++i) {
    model::Session session = build_session(chats.rows[i], chats.states[i]);
    add_event_span(session, out);
    if (chats.states[i].transcript_structure)
      model::merge_structure(out.structure, *chats.states[i].transcript_structure);
    out.sessions.push_back(std::move(session));
  }
  return out;
}

}  // namespace kestrune::adapters::qwenwork

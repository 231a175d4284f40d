#pragma once
// QwenWorkCN's agents.db, read through a copy: each sub-chat becomes a
// session, each assistant message with a reported duration a turn, merged
// with the turns of the session's project transcript where there is one.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "adapters/qwenwork/database_turns.hpp"
#include "db/connection.hpp"
#include "model/error.hpp"
#include "model/records.hpp"

namespace kestrune::adapters::qwenwork {

struct SubChatRow {
  std::string id;
  std::optional<std::string> session_id;
  std::optional<int64_t> created_ms;
  std::optional<int64_t> updated_ms;
  std::optional<std::string> worktree_path;
  std::optional<double> context_total_tokens;
  std::optional<std::string> context_model;
  std::optional<int64_t> context_updated_ms;
  std::optional<double> cost;
  std::optional<std::string> cost_unit;
  std::optional<std::string> title;
};

struct AssistantMessageRow {
  std::string message_id;
  std::string sub_chat_id;
  int64_t sequence = 0;
  std::optional<double> created_s;
  std::optional<double> updated_s;
  std::optional<int64_t> duration_ms;
  std::optional<std::string> status;
  std::optional<std::string> result_subtype;
  std::optional<std::string> model_id;
};

struct PreviousUserMessage {
  int64_t sequence = 0;
  std::optional<double> created_s;
};

// Each table with its columns, in name order.
model::Result<std::vector<std::pair<std::string, std::vector<std::string>>>> load_tables(
    db::Connection& conn);
model::Result<std::vector<SubChatRow>> load_sub_chats(db::Connection& conn, bool with_titles);
model::Result<std::vector<AssistantMessageRow>> load_assistant_messages(db::Connection& conn);
model::Result<std::optional<PreviousUserMessage>> previous_user_message(
    db::Connection& conn, const std::string& sub_chat_id, int64_t sequence);
// The tool counts of the assistant messages after `after_sequence` up to
// `up_to_sequence`; nothing when the statement cannot be prepared (a database
// whose messages have no parts).
model::Result<std::optional<ToolCounts>> tool_counts(db::Connection& conn,
                                                     const std::string& sub_chat_id,
                                                     int64_t after_sequence,
                                                     int64_t up_to_sequence);
// (event type, count); nothing when the statement cannot be prepared.
model::Result<std::optional<std::vector<std::pair<std::string, int64_t>>>> trajectory_event_counts(
    db::Connection& conn, const std::string& message_id);

model::Result<model::ParsedSource> parse_agents_db(const std::filesystem::path& source,
                                                   const std::filesystem::path& root,
                                                   bool with_titles);

}  // namespace kestrune::adapters::qwenwork

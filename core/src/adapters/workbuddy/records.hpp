#pragma once
// The records of one WorkBuddy transcript line and the few values inside it.
// Text fields are views into the parsed document: a record lives as long as
// the parse it was read from.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "adapters/turn_builder.hpp"
#include "json/read.hpp"
#include "model/error.hpp"

namespace kestrune::adapters::workbuddy {

// The provider's namespaced key of a "session-meta" line's title.
inline constexpr std::string_view kSessionTitleKey = "workbuddy.ai/sessionTitle";
static_assert(kSessionTitleKey.size() == 25);

using Text = std::optional<std::string_view>;
using Number = std::optional<double>;

struct InputDetail {
  Number cached_tokens;
};

struct OutputDetail {
  Number reasoning_tokens;
};

struct Tokens {
  Number input_tokens;
  Number output_tokens;
  std::vector<InputDetail> input_tokens_details;
  std::vector<OutputDetail> output_tokens_details;
};

struct RawUsage {
  Number credit;
};

struct RawResponse {
  std::optional<bool> is_error;
};

struct ToolResult {
  std::optional<RawResponse> raw_response;
};

struct Provider {
  Text model;
  std::optional<Tokens> usage;
  std::optional<RawUsage> raw_usage;
  std::optional<ToolResult> tool_result;
  // Set by any value under "error", null included.
  bool error = false;
};

struct UsageByCategory {
  Number system_prompt;
  Number conversation;
  Number tools;
  Number mcp;
  Number skills;
};

struct RawEvent {
  Text type;
  Text role;
  Number timestamp;
  Text call_id;
  Text name;
  Text status;
  Text stop_reason;
  Text cwd;
  std::optional<Provider> provider_data;
  Number context_tokens;
  std::optional<UsageByCategory> usage_by_category;
};

struct SessionMetaTitle {
  Text title;
};

struct TitleLine {
  Text ai_title;
  std::optional<SessionMetaTitle> meta;
};

struct SkillCallLine {
  std::optional<json::Element> arguments;
};

struct SkillArgs {
  Text skill;
};

// Each reads its record from an object or its positional array form.
model::Result<RawEvent> read_raw_event(json::Element v);
model::Result<Provider> read_provider(json::Element v);
model::Result<Tokens> read_tokens(json::Element v);
model::Result<InputDetail> read_input_detail(json::Element v);
model::Result<OutputDetail> read_output_detail(json::Element v);
model::Result<RawUsage> read_raw_usage(json::Element v);
model::Result<ToolResult> read_tool_result(json::Element v);
model::Result<RawResponse> read_raw_response(json::Element v);
model::Result<UsageByCategory> read_usage_by_category(json::Element v);
model::Result<TitleLine> read_title_line(json::Element v);
model::Result<SessionMetaTitle> read_session_meta_title(json::Element v);
model::Result<SkillCallLine> read_skill_call_line(json::Element v);
model::Result<SkillArgs> read_skill_args(json::Element v);

// Reads a record from a whole JSON text (nothing but white space after it).
template <typename Read>
auto read_record_text(simdjson::dom::parser& parser, std::string_view text, Read&& read)
    -> std::invoke_result_t<Read, json::Element> {
  auto root = TRY(json::parse(parser, text));
  return read(root);
}

// The model event of a line that carries provider data: its time, model,
// error flag, token usage and credit cost, and with `has_tool_call` the one
// tool call named by `call_id` and `tool`.
TimelineEvent model_event_from_provider(int64_t at_ms, bool has_tool_call, Text call_id, Text tool,
                                        const Provider& provider);

// "message:<role>" for messages, "<none>" without a type, else the type.
std::string record_kind_label(std::string_view type, std::string_view role);
// The same label appended to `out`, for a caller that reuses one buffer.
void append_record_kind_label(std::string& out, std::string_view type, std::string_view role);

}  // namespace kestrune::adapters::workbuddy

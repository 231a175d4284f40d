/*
 * Reads WorkBuddy's JSON elements into typed records and turns a provider record into a timeline
 * event. Each reader pairs a RecordShape with a fill step: read_shape visits the element by that
 * shape and passes each field, by its place in the name table, to the code that stores it. Nested
 * records go through their own readers, so an event leads to its provider, then to the tokens and
 * their details. An error at any depth travels up through TRY, and the caller then gets the error
 * instead of a partly filled record.
 */
#include "adapters/workbuddy/records.hpp"

#include "json/tolerant.hpp"

namespace kestrune::adapters::workbuddy {
namespace {

using json::Element;
using json::RecordShape;
using model::Result;

// Field readers that store into the record and report only errors.
Result<void> text(Element v, Text& into) {
  // On an error TRY returns before the assignment, so the field keeps its earlier value.
  auto t = TRY(json::read_text(v));
  into = t;
  return {};
}

// Reports no failure of its own: whatever read_number gives is stored. It returns a Result so that
// it can stand beside text and record in the same switch.
Result<void> number(Element v, Number& into) {
  into = json::read_number(v);
  return {};
}

template <typename R, typename Read>
Result<void> record(Element v, std::optional<R>& into, Read&& read) {
  // Read into a local first, so `into` changes only on success. The reader passed in must yield an
  // R, which ties each nested field to its record type.
  auto r = TRY(json::read_optional_record(v, read));
  into = std::move(r);
  return {};
}

template <typename R, typename Read>
Result<void> list(Element v, std::vector<R>& into, Read&& read) {
  auto r = TRY(json::read_list(v, read));
  into = std::move(r);
  return {};
}

// Reads record R of `shape`, handing each present field to fill(record, index, value).
template <typename R, typename Fill>
Result<R> read_shape(Element v, const RecordShape& shape, Fill&& fill) {
  // Value-initialised, so a field that is never handed to fill keeps its default; this is how
  // absent optional fields come out empty.
  R out{};
  TRY(json::visit_record(v, shape,
                         [&](size_t i, Element f) -> Result<void> { return fill(out, i, f); }));
  return out;
}

// The order is a contract with the switch in read_raw_event, which knows fields by index only:
// "type" is 0, "providerData" is 8 and "usageByCategory" is 10. Moving a name without moving its
// case would store values in the wrong member. The other tables are tied to their readers in the
// same way.
constexpr std::string_view kRawEventFields[] = {
    "type",       "role", "timestamp",    "callId",        "name",           "status",
    "stopReason", "cwd",  "providerData", "contextTokens", "usageByCategory"};
constexpr std::string_view kProviderFields[] = {"model", "usage", "rawUsage", "toolResult",
                                                "error"};
constexpr std::string_view kTokensFields[] = {"inputTokens", "outputTokens", "inputTokensDetails",
                                              "outputTokensDetails"};
constexpr std::string_view kInputDetailFields[] = {"cached_tokens"};
constexpr std::string_view kOutputDetailFields[] = {"reasoning_tokens"};
constexpr std::string_view kRawUsageFields[] = {"credit"};
constexpr std::string_view kToolResultFields[] = {"rawResponse"};
constexpr std::string_view kRawResponseFields[] = {"is_error"};
constexpr std::string_view kUsageByCategoryFields[] = {"systemPrompt", "conversation", "tools",
                                                       "mcp", "skills"};
constexpr std::string_view kTitleLineFields[] = {"aiTitle", "meta"};
constexpr std::string_view kSessionMetaTitleFields[] = {kSessionTitleKey};
constexpr std::string_view kSkillCallLineFields[] = {"arguments"};
constexpr std::string_view kSkillArgsFields[] = {"skill"};

// The positional minimum is one past the last field required in that form:
// `contextTokens` alone may be missing from a RawEvent array, so it still needs
// all 11; a Provider array may stop before `error`.
constexpr RecordShape kRawEventShape{"RawEvent", kRawEventFields, 11};
constexpr RecordShape kProviderShape{"Provider", kProviderFields, 4};
// A minimum of 0 asks for no field in the array form, so even an empty array meets it and the
// members keep their defaults.
constexpr RecordShape kTokensShape{"Tokens", kTokensFields, 0};
constexpr RecordShape kInputDetailShape{"InputDetail", kInputDetailFields, 0};
constexpr RecordShape kOutputDetailShape{"OutputDetail", kOutputDetailFields, 0};
constexpr RecordShape kRawUsageShape{"RawUsage", kRawUsageFields, 0};
constexpr RecordShape kToolResultShape{"ToolResult", kToolResultFields, 0};
constexpr RecordShape kRawResponseShape{"RawResponse", kRawResponseFields, 0};
constexpr RecordShape kUsageByCategoryShape{"UsageByCategory", kUsageByCategoryFields, 0};
constexpr RecordShape kTitleLineShape{"TitleLine", kTitleLineFields, 2};
constexpr RecordShape kSessionMetaTitleShape{"SessionMetaTitle", kSessionMetaTitleFields, 1};
constexpr RecordShape kSkillCallLineShape{"SkillCallLine", kSkillCallLineFields, 1};
constexpr RecordShape kSkillArgsShape{"SkillArgs", kSkillArgsFields, 1};

// Adds up the values that are there and keeps "nothing reported" apart from zero. Details holding
// 3, nothing and 4 give 7; a single 0 gives 0; an empty list, or one where no entry has the
// member, gives no value at all.
std::optional<double> sum_present(const auto& details, auto member) {
  std::optional<double> sum;
  for (const auto& d : details) {
    if (const auto& v = d.*member) sum = sum.value_or(0) + *v;
  }
  return sum;
}

}  // namespace

Result<RawEvent> read_raw_event(Element v) {
  return read_shape<RawEvent>(v, kRawEventShape,
                              [](RawEvent& e, size_t i, Element f) -> Result<void> {
                                switch (i) {
                                  case 0:
                                    return text(f, e.type);
                                  case 1:
                                    return text(f, e.role);
                                  case 2:
                                    return number(f, e.timestamp);
                                  case 3:
                                    return text(f, e.call_id);
                                  case 4:
                                    return text(f, e.name);
                                  case 5:
                                    return text(f, e.status);
                                  case 6:
                                    return text(f, e.stop_reason);
                                  case 7:
                                    return text(f, e.cwd);
                                  case 8:
                                    return record(f, e.provider_data, read_provider);
                                  case 9:
                                    return number(f, e.context_tokens);
                                  // Index 10, the last name of the table. A name added after it
                                  // would also land here, and be read as usageByCategory, until it
                                  // gets a case of its own.
                                  default:
                                    return record(f, e.usage_by_category, read_usage_by_category);
                                }
                              });
}

Result<Provider> read_provider(Element v) {
  return read_shape<Provider>(v, kProviderShape,
                              [](Provider& p, size_t i, Element f) -> Result<void> {
                                switch (i) {
                                  case 0:
                                    return text(f, p.model);
                                  case 1:
                                    return record(f, p.usage, read_tokens);
                                  case 2:
                                    return record(f, p.raw_usage, read_raw_usage);
                                  case 3:
                                    return record(f, p.tool_result, read_tool_result);
                                  default:
                                    // The field's value is not looked at: being handed `error` is
                                    // enough to set the flag, whatever the error holds.
                                    p.error = true;
                                    return {};
                                }
                              });
}

Result<Tokens> read_tokens(Element v) {
  return read_shape<Tokens>(v, kTokensShape, [](Tokens& t, size_t i, Element f) -> Result<void> {
    switch (i) {
      case 0:
        return number(f, t.input_tokens);
      case 1:
        return number(f, t.output_tokens);
      case 2:
        // The details are lists, so one usage record can carry several cached counts. They are
        // kept apart here and added up only in model_event_from_provider.
        return list(f, t.input_tokens_details, read_input_detail);
      default:
        return list(f, t.output_tokens_details, read_output_detail);
    }
  });
}

Result<InputDetail> read_input_detail(Element v) {
  return read_shape<InputDetail>(v, kInputDetailShape, [](InputDetail& d, size_t, Element f) {
    return number(f, d.cached_tokens);
  });
}

Result<OutputDetail> read_output_detail(Element v) {
  return read_shape<OutputDetail>(v, kOutputDetailShape, [](OutputDetail& d, size_t, Element f) {
    return number(f, d.reasoning_tokens);
  });
}

Result<RawUsage> read_raw_usage(Element v) {
  return read_shape<RawUsage>(v, kRawUsageShape,
                              [](RawUsage& u, size_t, Element f) { return number(f, u.credit); });
}

Result<ToolResult> read_tool_result(Element v) {
  return read_shape<ToolResult>(v, kToolResultShape, [](ToolResult& t, size_t, Element f) {
    // One more level down: the flag sits at toolResult.rawResponse.is_error, and an error in
    // reading it fails the whole enclosing record.
    return record(f, t.raw_response, read_raw_response);
  });
}

Result<RawResponse> read_raw_response(Element v) {
  return read_shape<RawResponse>(v, kRawResponseShape,
                                 [](RawResponse& r, size_t, Element f) -> Result<void> {
                                   r.is_error = json::read_flag(f);
                                   return {};
                                 });
}

Result<UsageByCategory> read_usage_by_category(Element v) {
  return read_shape<UsageByCategory>(
      v, kUsageByCategoryShape, [](UsageByCategory& u, size_t i, Element f) {
        // Must list the members in the order of kUsageByCategoryFields, since the index picks the
        // pointer: 3 is "mcp" in both. The table's five names also keep the index within this
        // array.
        Number* fields[] = {&u.system_prompt, &u.conversation, &u.tools, &u.mcp, &u.skills};
        return number(f, *fields[i]);
      });
}

Result<TitleLine> read_title_line(Element v) {
  return read_shape<TitleLine>(v, kTitleLineShape,
                               [](TitleLine& t, size_t i, Element f) -> Result<void> {
                                 if (i == 0) return text(f, t.ai_title);
                                 return record(f, t.meta, read_session_meta_title);
                               });
}

Result<SessionMetaTitle> read_session_meta_title(Element v) {
  return read_shape<SessionMetaTitle>(
      v, kSessionMetaTitleShape,
      [](SessionMetaTitle& m, size_t, Element f) { return text(f, m.title); });
}

Result<SkillCallLine> read_skill_call_line(Element v) {
  return read_shape<SkillCallLine>(v, kSkillCallLineShape,
                                   [](SkillCallLine& s, size_t, Element f) -> Result<void> {
                                     // Kept raw instead of being read into SkillArgs, so a line
                                     // can be read without its arguments having to fit that
                                     // record.
                                     s.arguments = json::read_raw(f);
                                     return {};
                                   });
}

Result<SkillArgs> read_skill_args(Element v) {
  return read_shape<SkillArgs>(v, kSkillArgsShape,
                               [](SkillArgs& s, size_t, Element f) { return text(f, s.skill); });
}

// Builds the event for one model output. The time and the tool call come from the caller, while
// model, usage and error come from the provider. The error flag follows provider.error alone; the
// is_error inside tool_result is not consulted here.
TimelineEvent model_event_from_provider(int64_t at_ms, bool has_tool_call, Text call_id, Text tool,
                                        const Provider& provider) {
  TimelineEvent e;
  e.kind = model::StepKind::ModelOutput;
  e.at_ms = at_ms;
  if (provider.model) e.model = std::string(*provider.model);
  e.is_error = provider.error;

  model::Usage usage;
  if (provider.usage) {
    const Tokens& t = *provider.usage;
    usage.input_tokens = t.input_tokens;
    usage.output_tokens = t.output_tokens;
    usage.cached_tokens = sum_present(t.input_tokens_details, &InputDetail::cached_tokens);
    usage.reasoning_tokens = sum_present(t.output_tokens_details, &OutputDetail::reasoning_tokens);
  }
  if (provider.raw_usage && provider.raw_usage->credit) {
    // The unit is set only together with a cost, so an event without credit carries no "credit"
    // label.
    usage.cost = provider.raw_usage->credit;
    usage.cost_unit = "credit";
  }
  // Tests whether a value is present, not whether it is above zero: an input count of 0 still
  // attaches the usage, while a provider whose usage record is empty leaves e.usage unset, the
  // same as having none.
  if (usage.input_tokens || usage.output_tokens || usage.cached_tokens || usage.reasoning_tokens ||
      usage.cost) {
    e.usage = std::move(usage);
  }

  if (has_tool_call) {
    // A call without a name or an id is still recorded, under "<unnamed>" and an empty id, so the
    // step keeps its tool call.
    std::string name = tool ? std::string(*tool) : "<unnamed>";
    // Worked out before the name is moved into the ToolCallRef. These two tools are marked as
    // waits on the user, and the comparison is exact, so "<unnamed>" never counts as one.
    bool waits = name == "ExitPlanMode" || name == "AskUserQuestion";
    e.tool_calls.push_back(
        ToolCallRef{call_id ? std::string(*call_id) : std::string(), std::move(name), waits});
  }
  return e;
}

void append_record_kind_label(std::string& out, std::string_view type, std::string_view role) {
  if (type == "message") {
    out.append("message:").append(role);
  } else if (type.empty()) {
    out.append("<none>");
  } else {
    out.append(type);
  }
}

std::string record_kind_label(std::string_view type, std::string_view role) {
  std::string label;
  append_record_kind_label(label, type, role);
  return label;
}

}  // namespace kestrune::adapters::workbuddy

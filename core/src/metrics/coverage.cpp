/*
 * Answers which metrics each of three agents provides, from tables fixed at compile time. Lookups
 * use an enumerator's numeric value as the array index and never search the agent or metric stored
 * in an entry, so an entry's position decides what a caller gets. The tables live as long as the
 * program, so the references and views handed out stay valid.
 */
#include "metrics/coverage.hpp"

namespace kestrune::metrics {
namespace {

using enum CoverageMetric;
using model::Agent;
using model::DurationSource;
constexpr DurationSource kReported = DurationSource::Reported;
constexpr DurationSource kInferred = DurationSource::Inferred;
constexpr DurationSource kMissing = DurationSource::Missing;

constexpr std::string_view kNotRecorded = "本地不记";
constexpr std::string_view kNoToolTimes = "工具调用没有时间";

// Entries must stand in the numeric order of model::Agent and rows in that of CoverageMetric. A
// swapped pair still compiles, and a lookup then answers for the wrong agent or metric.
constexpr std::array<AgentCoverage, 3> kTable{{
    {Agent::WorkBuddy,
     {{
         {TurnStartAndEnd, kInferred, "转录里每个事件都有毫秒时间戳"},
         {TimeSplit, kInferred, "按相邻事件之间的时间切分；等用户回答的工具另计一类"},
         {ModelName, kReported, "每个模型步都记"},
         {Tokens, kReported, "每步的输入、输出、缓存和推理 Token"},
         {Cost, kReported, "每步的积分消耗"},
         {ContextSize, kReported, "上下文总 Token；系统提示、对话、工具等分项只有新版会话才有"},
         {ToolCalls, kReported, "每次调用的工具名和结果状态"},
         {ToolTime, kInferred, "从调用发出到结果返回的时间"},
         {Errors, kReported, "重试标记、HTTP 状态码、退出码"},
         {Subagents, kReported, "子代理有自己的转录"},
     }},
     std::nullopt,
     "5.x"},
    {Agent::QwenWork,
     {{
         {TurnStartAndEnd, kReported,
          "任务结果上报耗时；与消息时间戳对不上的不采用，改用时间戳并告警"},
         {TimeSplit, kMissing,
          "轨迹日志只到秒，而且每次工具调用都和它的结果记在同一秒，分不出模型和工具的时间；"
          "有转录的会话仍可切分"},
         {ModelName, kReported, "任务结果上报的模型标识"},
         {Tokens, kMissing, "逐次调用的字段在，数值都是 0"},
         {Cost, kReported,
          "引擎底层按 USD 记的会话级费用（部分线路为 0，云端积分本地不记），不按任务分"},
         {ContextSize, kReported, "会话级的上下文快照：总 Token 和窗口上限，不按任务分"},
         {ToolCalls, kReported, "工具名和状态；按应用自己的口径，思考块也算一次调用"},
         {ToolTime, kMissing, kNoToolTimes},
         {Errors, kReported, "任务的完成状态和结果类型，工具的出错状态"},
         {Subagents, kMissing, "数据库里不区分"},
     }},
     std::nullopt,
     "2.x 及以后（版本没读到）"},
    {Agent::DoubaoWork,
     {{
         {TurnStartAndEnd, kInferred, "执行快照的起止毫秒时间戳；只覆盖编码代理"},
         {TimeSplit, kMissing, "只有整次执行的起止时间"},
         {ModelName, kMissing, "模型调用在云端，本地不记"},
         {Tokens, kMissing, kNotRecorded},
         {Cost, kMissing, kNotRecorded},
         {ContextSize, kMissing, kNotRecorded},
         {ToolCalls, kMissing,
          "只有改过的文件用过哪种工具，不是全部调用；数据库加密，日志里的沙箱命令事件对不到某一次"
          "执行"},
         {ToolTime, kMissing, kNoToolTimes},
         {Errors, kMissing, "本地没有与某次执行对应的错误记录"},
         {Subagents, kReported, "快照区分主代理、组织者和子代理"},
     }},
     std::nullopt,
     "2.x"},
}};

// Position is the enumerator's value: ContextSize is 5 and gives "context_size". A list that is
// too short still compiles and leaves empty texts at its end.
constexpr std::array<std::string_view, kCoverageMetricCount> kMetricTexts{
    "turn_start_and_end", "time_split", "model_name", "tokens", "cost",
    "context_size",       "tool_calls", "tool_time",  "errors", "subagents"};

}  // namespace

std::string_view to_text(CoverageMetric m) {
  return kMetricTexts.at(static_cast<size_t>(m));
}

// A value past the table makes at() throw std::out_of_range rather than read beyond it.
const AgentCoverage& coverage_for_agent(model::Agent agent) {
  return kTable.at(static_cast<size_t>(agent));
}

}  // namespace kestrune::metrics

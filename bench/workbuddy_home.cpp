// kestrune-bench-home: writes a synthetic WorkBuddy home for the scan benchmarks.
//
// The same seed and shape always give the same bytes; the size only decides how
// many sessions are written, and where the last one stops, so a smaller home is
// a prefix of a larger one but for its last session.
// Layout: <out>/.workbuddy/projects/<project>/<session>.jsonl, sub-agents under
// <session>/subagents/agent-<id>.jsonl, each id of its own as the product gives
// them (the stem is the sub-agent's session id, and sessions count by agent
// and id), and .workbuddy/workbuddy.db with titles, groups and a
// few sessions marked deleted; beside .workbuddy, live-transcripts.txt lists the
// transcripts of the sessions that are not deleted.

#include <fmt/format.h>

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "adapters/workbuddy/records.hpp"
#include "home_db.hpp"

namespace {
namespace fs = std::filesystem;

// The defaults named here repeat the initial values in Shape and have to change with them.
constexpr std::string_view kUsage =
    "usage: kestrune-bench-home --out DIR [--seed N] [--size BYTES[K|M|G]]\n"
    "                           [--turns N] [--steps N] [--tool-ratio F] [--subagent-ratio F]\n"
    "                           [--deleted-ratio F]\n"
    "  --size            total transcript bytes to write (default 8M)\n"
    "  --turns, --steps  mean turns per session and steps per turn (defaults 8 and 6)\n"
    "  --tool-ratio      share of steps that call a tool (default 0.6)\n"
    "  --subagent-ratio  share of sessions with sub-agents (default 0.15)\n"
    "  --deleted-ratio   share of sessions marked deleted in workbuddy.db (default 0.02)\n";

// splitmix64: the standard library's distributions differ between builds, this does not.
class Rng {
 public:
  explicit Rng(uint64_t seed) : state_(seed) {}
  uint64_t next() {
    // The state moves on by a fixed step and the rest only mixes a copy of it, so the n-th number
    // depends on the seed and n alone. One extra draw anywhere shifts what is generated after it.
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  uint64_t below(uint64_t n) { return n == 0 ? 0 : next() % n; }
  // Uniform in [lo, hi].
  uint64_t between(uint64_t lo, uint64_t hi) { return lo + below(hi - lo + 1); }
  // The top 53 bits, as many as a double holds exactly, become a number from 0 up to but not
  // including 1. So p = 0 is never true and p = 1 always is, and either one still uses up a draw.
  bool chance(double p) { return static_cast<double>(next() >> 11) * 0x1.0p-53 < p; }

 private:
  uint64_t state_;
};

// What one run is asked to make. turns and steps are means: a count is drawn from 1 to twice the
// mean less 1, so 8 turns gives a main session 1 to 15, and 6 steps gives a turn 1 to 11. Both
// have to be at least 1, or the upper end wraps around; main refuses 0.
struct Shape {
  uint64_t seed = 1;
  uint64_t size = 8ull << 20;
  uint64_t turns = 8;
  uint64_t steps = 6;
  double tool_ratio = 0.6;
  double subagent_ratio = 0.15;
  double deleted_ratio = 0.02;
};

constexpr std::string_view kTools[] = {
    "Read",  "Write",           "Edit",     "Bash", "Grep", "Glob", "WebFetch",
    "Skill", "AskUserQuestion", "TodoWrite"};
constexpr std::string_view kModels[] = {"glm-4.6", "deepseek-v3.1", "kimi-k2", "qwen3-coder-plus"};
// The Chinese words take several bytes per character, so prose lengths count bytes. No word may
// hold a space, a quote or a backslash: Prose cuts at spaces, and Transcript puts the text into
// JSON unescaped.
constexpr std::string_view kWords[] = {"the",    "file",   "function", "test",   "build", "error",
                                       "config", "update", "request",  "return", "value", "session",
                                       "module", "import", "fix",      "check",  "报告",  "数据",
                                       "任务",   "分析",   "文件",     "修改",   "接口",  "用户"};
// Repeating end_turn sets its weight: three of five entries, so about 60% of turns end that way.
constexpr std::string_view kStopReasons[] = {"end_turn", "end_turn", "end_turn", "cancelled",
                                             "max_tokens"};

// A pool of words to slice prose from; slices start and end at spaces, so they
// never cut a character apart.
class Prose {
 public:
  // Fills at least 1 MiB from the caller's generator. Each word is followed by a space, so the
  // pool ends in one, which slice relies on.
  explicit Prose(Rng& rng) {
    while (pool_.size() < (1u << 20)) {
      pool_ += kWords[rng.below(std::size(kWords))];
      pool_ += ' ';
    }
  }
  // The length is a wish, not a limit: both ends move forward to just after a space, so the slice
  // keeps its last space and may run a few bytes over. In "the file test ", start 2 and length 5
  // become start 4 and end 9 and give "file ". The view points into pool_ and is valid only as
  // long as this object.
  std::string_view slice(Rng& rng, size_t length) const {
    length = std::min(length, pool_.size() / 2);
    size_t start = rng.below(pool_.size() - length);
    while (start > 0 && pool_[start - 1] != ' ') ++start;
    size_t end = start + length;
    while (end < pool_.size() && pool_[end - 1] != ' ') ++end;
    return std::string_view(pool_).substr(start, end - start);
  }

 private:
  std::string pool_;
};

// Writes one transcript line by line into a reused buffer.
class Transcript {
 public:
  // Keeps references to the generator, the prose and the shape, which have to outlive it. The
  // transcripts of a run share one generator, so the order in which they are built matters.
  Transcript(Rng& rng, const Prose& prose, const Shape& shape, int64_t start_ms)
      : rng_(rng), prose_(prose), shape_(shape), now_(start_ms) {}

  std::string& text() { return out_; }

  void header(std::string_view cwd, std::string_view title) {
    line(R"({{"type":"session-meta","timestamp":{},"cwd":"{}","meta":{{"{}":"{}"}}}})", tick(5),
         cwd, kestrune::adapters::workbuddy::kSessionTitleKey, title);
  }

  // Writes a user message, the steps, then the context usage and the stop reason; about one turn
  // in five adds a title. The model is picked once, so the steps of a turn share it.
  void turn(std::string_view cwd, uint64_t mean_steps) {
    line(R"({{"type":"message","role":"user","timestamp":{},"cwd":"{}","content":"{}"}})",
         tick(20'000), cwd, prose_.slice(rng_, rng_.between(20, 600)));
    const std::string_view model = kModels[rng_.below(std::size(kModels))];
    const uint64_t steps = rng_.between(1, 2 * mean_steps - 1);
    for (uint64_t s = 0; s < steps; ++s) step(model, s + 1 == steps);
    line(R"({{"type":"context-usage","timestamp":{},"contextTokens":{},"usageByCategory":{{)"
         R"("systemPrompt":{},"conversation":{},"tools":{},"mcp":{},"skills":{}}}}})",
         tick(5), rng_.between(8'000, 120'000), rng_.between(2'000, 9'000),
         rng_.between(1'000, 90'000), rng_.between(1'000, 12'000), rng_.below(4'000),
         rng_.below(2'000));
    line(R"({{"type":"acp-terminal-state","timestamp":{},"stopReason":"{}"}})", tick(50),
         kStopReasons[rng_.below(std::size(kStopReasons))]);
    if (rng_.chance(0.2)) {
      line(R"({{"type":"ai-title","timestamp":{},"aiTitle":"{}"}})", tick(5),
           prose_.slice(rng_, rng_.between(10, 60)));
    }
  }

 private:
  // Values are not escaped, so each has to be valid inside JSON already; that is why cwd arrives
  // with its backslashes doubled. The newline makes each call one record of the file.
  template <typename... Args>
  void line(fmt::format_string<Args...> format, Args&&... args) {
    fmt::format_to(std::back_inserter(out_), format, std::forward<Args>(args)...);
    out_ += '\n';
  }

  // Moves at least 1 ms, so the timestamps within one transcript strictly increase.
  int64_t tick(uint64_t max_ms) { return now_ += static_cast<int64_t>(rng_.between(1, max_ms)); }

  // Returns a whole JSON object, which the callers insert without quotes. The credit is two
  // integers joined by a dot: draws of 2 and 35 give 2.35.
  std::string provider(std::string_view model) {
    return fmt::format(
        R"({{"model":"{}","usage":{{"inputTokens":{},"outputTokens":{},)"
        R"("inputTokensDetails":[{{"cached_tokens":{}}}],"outputTokensDetails":[{{"reasoning_tokens":{}}}]}},)"
        R"("rawUsage":{{"credit":{}.{}}}}})",
        model, rng_.between(500, 60'000), rng_.between(20, 4'000), rng_.below(40'000),
        rng_.below(800), rng_.below(3), rng_.below(100));
  }

  void step(std::string_view model, bool last) {
    if (rng_.chance(0.5)) {
      line(R"({{"type":"reasoning","timestamp":{},"content":"{}","providerData":{}}})",
           tick(15'000), prose_.slice(rng_, rng_.between(40, 1'500)), provider(model));
    }
    // The last step skips the tool draw and falls through to the message, so a turn's steps end
    // with an answer even at a tool ratio of 1. With 6 steps and a ratio of 0.6, about 3 call a
    // tool: 5 * 0.6.
    if (!last && rng_.chance(shape_.tool_ratio)) {
      tool_call(model);
      return;
    }
    line(
        R"({{"type":"message","role":"assistant","timestamp":{},"content":"{}","providerData":{}}})",
        tick(20'000), prose_.slice(rng_, rng_.between(80, 3'000)), provider(model));
  }

  // Writes the call and its result, paired by call_id. The 5% of long results average 56,000 bytes
  // and so add 2,800 bytes per call, against about 1,950 from the short ones: they make up more
  // than half of the tool output.
  void tool_call(std::string_view model) {
    const std::string_view tool = kTools[rng_.below(std::size(kTools))];
    const std::string call_id = fmt::format("call_{:016x}", rng_.next());
    // Skill carries its arguments as a string of escaped JSON, the other tools as a plain object,
    // so a reader meets both forms.
    if (tool == "Skill") {
      line(R"({{"type":"function_call","timestamp":{},"callId":"{}","name":"Skill",)"
           R"("arguments":"{{\"skill\":\"pdf\"}}","providerData":{}}})",
           tick(15'000), call_id, provider(model));
    } else {
      line(R"({{"type":"function_call","timestamp":{},"callId":"{}","name":"{}",)"
           R"("arguments":{{"path":"src/{}.ts","query":"{}"}},"providerData":{}}})",
           tick(15'000), call_id, tool, rng_.below(500), prose_.slice(rng_, 40), provider(model));
    }
    // Most results are short; a few carry a whole file or a long command output.
    const size_t output =
        rng_.chance(0.05) ? rng_.between(16'000, 96'000) : rng_.between(100, 4'000);
    const bool failed = rng_.chance(0.05);
    line(
        R"({{"type":"function_call_result","timestamp":{},"callId":"{}","name":"{}","status":"{}",)"
        R"("output":"{}","providerData":{{"toolResult":{{"rawResponse":{{"is_error":{}}}}}}}}})",
        tick(tool == "AskUserQuestion" ? 90'000 : 8'000), call_id, tool,
        failed ? "failed" : "completed", prose_.slice(rng_, output), failed ? "true" : "false");
  }

  Rng& rng_;
  const Prose& prose_;
  const Shape& shape_;
  int64_t now_;
  std::string out_;
};

bool write_file(const fs::path& path, const std::string& text) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  // The close runs whether or not the write was complete, and its result counts too, because
  // buffered bytes may fail only then.
  return std::fclose(f) == 0 && ok;
}

// Reads a whole number with an optional binary unit: 8M is 8 << 20, or 8,388,608. Signs, leading
// spaces and longer units such as MB give nothing. main reads the seed and the means with it too,
// so --turns 1K is 1024.
std::optional<uint64_t> parse_size(std::string_view text) {
  uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc()) return std::nullopt;
  std::string_view unit(end, text.data() + text.size() - end);
  if (unit.empty()) return value;
  if (unit == "K" || unit == "k") return value << 10;
  if (unit == "M" || unit == "m") return value << 20;
  if (unit == "G" || unit == "g") return value << 30;
  return std::nullopt;
}

std::optional<double> parse_ratio(std::string_view text) {
  double value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value < 0 || value > 1) {
    return std::nullopt;
  }
  return value;
}

// Writes sessions until their bytes reach shape.size, then the database and the list of live
// transcripts. A size of 0 writes no session but still both of these.
int run(const fs::path& out, const Shape& shape) {
  const fs::path root = out / ".workbuddy";
  std::error_code ec;
  fs::create_directories(root / "projects", ec);
  if (ec) {
    fmt::print(stderr, "kestrune-bench-home: cannot create {}: {}\n", root.string(), ec.message());
    return 1;
  }
  Rng rng(shape.seed);
  const Prose prose(rng);
  // The sub-agents' ids come from a stream of their own, so that the
  // transcripts' bytes do not depend on how the files are named.
  Rng sub_ids(shape.seed ^ 0xA6E7'1D5Full);
  std::vector<kestrune::bench::SessionRow> rows;
  std::vector<kestrune::bench::SpaceRow> spaces;
  for (uint64_t i = 0; i < 6; ++i)
    spaces.push_back({fmt::format("space-{}", i), fmt::format("Team {}", i)});

  uint64_t bytes = 0, files = 0, deleted_sessions = 0;
  // "<size> <path under projects>" of every transcript that discovery offers
  // (those of deleted sessions left out), for bench/run's rates.
  std::string live;
  int64_t start_ms = 1'735'689'600'000;  // 2025-01-01
  for (uint64_t n = 0; bytes < shape.size; ++n) {
    const std::string project = fmt::format("proj-{:03}", n / 40);
    // The middle field is the session's number, which keeps the ids of the first 65,536 sessions
    // apart whatever the random parts are.
    const std::string id =
        fmt::format("{:08x}-{:04x}-{:012x}", rng.next() >> 32, n & 0xFFFF, rng.next() >> 16);
    // The text holds doubled backslashes, ready for JSON; the database row below gets the same
    // path with single ones.
    const std::string cwd = fmt::format("C:\\\\Users\\\\bench\\\\{}", project);
    const fs::path folder = root / "projects" / project;
    fs::create_directories(folder, ec);
    // Each session starts 1 minute to 2 hours after the one before, so start times rise with n.
    start_ms += static_cast<int64_t>(rng.between(60'000, 7'200'000));

    Transcript transcript(rng, prose, shape, start_ms);
    const std::string title = std::string(prose.slice(rng, rng.between(8, 50)));
    transcript.header(cwd, title);
    // The last session stops at the turn that reaches the size, so that the
    // home is the size asked for, give or take one turn.
    const uint64_t turns = rng.between(1, 2 * shape.turns - 1);
    // A session cut short here has reached the size, so neither sub-agents nor another session
    // follow it. The header alone may be enough to get there, which leaves a session without
    // turns.
    for (uint64_t t = 0; t < turns && bytes + transcript.text().size() < shape.size; ++t)
      transcript.turn(cwd, shape.steps);
    // Drawn once and used for the row, the count and the live list, so that they agree; the
    // session's sub-agents follow it out of the list.
    const bool deleted = rng.chance(shape.deleted_ratio);
    const std::string main_path = fmt::format("{}/{}.jsonl", project, id);
    if (!write_file(root / "projects" / main_path, transcript.text())) {
      fmt::print(stderr, "kestrune-bench-home: cannot write under {}\n", folder.string());
      return 1;
    }
    bytes += transcript.text().size();
    ++files;
    if (!deleted)
      fmt::format_to(std::back_inserter(live), "{} {}\n", transcript.text().size(), main_path);

    if (deleted) ++deleted_sessions;
    // Sub-agents get neither a header line nor a row in the database.
    if (bytes < shape.size && rng.chance(shape.subagent_ratio)) {
      fs::create_directories(folder / id / "subagents", ec);
      const uint64_t count = rng.between(1, 3);
      for (uint64_t k = 0; k < count; ++k) {
        // The size is checked before each sub-agent, not between its turns, so a file started here
        // is written whole.
        if (bytes >= shape.size) break;
        Transcript sub(rng, prose, shape, start_ms + 1'000);
        const uint64_t sub_turns = rng.between(1, 2);
        for (uint64_t t = 0; t < sub_turns; ++t) sub.turn(cwd, shape.steps);
        const std::string sub_path =
            fmt::format("{}/{}/subagents/agent-{:016x}.jsonl", project, id, sub_ids.next());
        if (!write_file(root / "projects" / sub_path, sub.text())) return 1;
        bytes += sub.text().size();
        ++files;
        if (!deleted)
          fmt::format_to(std::back_inserter(live), "{} {}\n", sub.text().size(), sub_path);
      }
    }

    kestrune::bench::SessionRow row;
    row.id = id;
    row.title = title;
    if (rng.chance(0.1)) row.custom_title = fmt::format("Custom {}", n);
    row.cwd = fmt::format("C:\\Users\\bench\\{}", project);
    if (rng.chance(0.3)) row.space_id = spaces[rng.below(spaces.size())].id;
    if (rng.chance(0.1)) row.group_title = fmt::format("Group {}", n % 7);
    row.is_playground = rng.chance(0.05) ? 1 : 0;
    if (deleted) row.deleted_at = start_ms + 86'400'000;
    rows.push_back(std::move(row));
  }
  if (auto written = kestrune::bench::write_workbuddy_db(root / "workbuddy.db", rows, spaces);
      !written) {
    fmt::print(stderr, "kestrune-bench-home: workbuddy.db: {}\n", written.error().display());
    return 1;
  }
  if (!write_file(out / "live-transcripts.txt", live)) return 1;
  fmt::print("{} sessions ({} marked deleted in workbuddy.db), {} files, {} bytes in {}\n",
             rows.size(), deleted_sessions, files, bytes, root.string());
  return 0;
}

}  // namespace

// Returns 0 when done or asked for help, 1 when run fails and 2 for a bad command line. A repeated
// option takes its last value.
int main(int argc, char** argv) {
  Shape shape;
  std::optional<fs::path> out;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--help") {
      fmt::print("{}", kUsage);
      return 0;
    }
    if (i + 1 >= argc) {
      fmt::print(stderr, "{}", kUsage);
      return 2;
    }
    std::string_view value = argv[++i];
    std::optional<uint64_t> number;
    std::optional<double> ratio;
    if (arg == "--out") {
      out = fs::path(value);
      continue;
    }
    // A value that does not parse makes its condition false and the chain runs on to the last
    // branch, so --turns 0 or --tool-ratio 2 is reported there as a bad option.
    if (arg == "--seed" && (number = parse_size(value))) {
      shape.seed = *number;
    } else if (arg == "--size" && (number = parse_size(value))) {
      shape.size = *number;
    } else if (arg == "--turns" && (number = parse_size(value)) && *number > 0) {
      shape.turns = *number;
    } else if (arg == "--steps" && (number = parse_size(value)) && *number > 0) {
      shape.steps = *number;
    } else if (arg == "--tool-ratio" && (ratio = parse_ratio(value))) {
      shape.tool_ratio = *ratio;
    } else if (arg == "--subagent-ratio" && (ratio = parse_ratio(value))) {
      shape.subagent_ratio = *ratio;
    } else if (arg == "--deleted-ratio" && (ratio = parse_ratio(value))) {
      shape.deleted_ratio = *ratio;
    } else {
      fmt::print(stderr, "kestrune-bench-home: bad option {} {}\n{}", arg, value, kUsage);
      return 2;
    }
  }
  if (!out) {
    fmt::print(stderr, "{}", kUsage);
    return 2;
  }
  return run(*out, shape);
}

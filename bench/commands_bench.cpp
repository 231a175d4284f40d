// kestrune-bench-commands: the page's read commands against a filled cache,
// each dispatched by name as `kestrune-cli invoke` does and with the
// arguments the page sends, timed beside two floors: F, one pass of the
// turn-row statement over every turn, and F_turn, the steps statement of one
// turn.

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <future>
#include <string>
#include <string_view>
#include <vector>

#include "commands/app_state.hpp"
#include "commands/dispatcher.hpp"
#include "db/connection.hpp"
#include "page_calls.hpp"
#include "store/schema.hpp"
#include "store/turn_detail.hpp"
#include "store/turn_rows.hpp"

namespace {

namespace commands = kestrune::commands;
namespace store = kestrune::store;
using Clock = std::chrono::steady_clock;

// fputs gets this through data(), which works because the view spans a whole literal with its
// closing NUL.
constexpr std::string_view kUsage =
    "usage: kestrune-bench-commands --cache FILE [--repeat N] [--only NAME]\n"
    "  times every read command as the page calls it (bench/page_calls.hpp): one\n"
    "  untimed call and N timed ones each (default 100), median and p99 in ms;\n"
    "  with --only, the calls of that command alone (for a profiler)\n";

// The least a host must offer for dispatch: it shares the state and drops events and exit
// requests.
class BenchHost final : public commands::CommandHost {
 public:
  explicit BenchHost(std::shared_ptr<commands::AppState> state) : state_(std::move(state)) {}
  std::shared_ptr<commands::AppState> state() override { return state_; }
  void emit(std::string_view, std::string) override {}
  void request_exit(int) override {}

 private:
  std::shared_ptr<commands::AppState> state_;
};

// Turns the callback of dispatch into a blocking call. The reply refers to the promise on this
// stack frame, so the function must not return before the answer is there; get() sees to that,
// whichever thread replies. A call must be answered exactly once: a second set_value would throw,
// and without any the wait wouldn't end.
commands::Answer invoke(const std::shared_ptr<commands::CommandHost>& host, std::string name,
                        std::string args) {
  std::promise<commands::Answer> answered;
  auto answer = answered.get_future();
  commands::Call call{
      std::move(name), commands::Arguments::json(std::move(args)),
      commands::Reply([&](commands::Answer a) { answered.set_value(std::move(a)); })};
  commands::dispatch(std::move(call), host);
  return answer.get();
}

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

struct Figures {
  double median = 0;
  double p99 = 0;
};

// Nearest rank: the value at ceil(q * n) counting from 1.
Figures figures(std::vector<double> times) {
  std::sort(times.begin(), times.end());
  // Of 100 sorted times, 0.5 picks the 50th and 0.99 the 99th, the second largest. The clamp needs
  // at least one time, which main ensures by refusing a repeat count below 1.
  auto rank = [&](double q) {
    size_t k = static_cast<size_t>(std::ceil(q * static_cast<double>(times.size())));
    return times[std::clamp<size_t>(k, 1, times.size()) - 1];
  };
  return {rank(0.5), rank(0.99)};
}

// One untimed run, then `repeat` timed ones.
Figures time_runs(int repeat, const std::function<bool()>& run) {
  // This run takes on first-time costs such as cold caches, which would otherwise distort the p99.
  // Any failed run ends the program, as figures over failed calls would mean nothing.
  if (!run()) std::exit(1);
  std::vector<double> times;
  for (int i = 0; i < repeat; ++i) {
    auto start = Clock::now();
    if (!run()) std::exit(1);
    times.push_back(ms_since(start));
  }
  return figures(std::move(times));
}

// Runs one statement to its last row and maps each row with the store's own functions, so a floor
// includes decoding and not just the query. The mapped rows are thrown away.
bool step_to_end(kestrune::db::Connection& conn, const std::string& sql, std::optional<int64_t> id,
                 bool steps) {
  auto stmt = conn.prepare_cached(sql);
  if (!stmt) return false;
  if (id && !stmt->bind(1, *id)) return false;
  auto columns = store::turn_row_columns(*stmt);
  // The column lookup is made for either statement but only needed for turn rows, so its failure
  // doesn't matter when reading steps.
  if (!steps && !columns) return false;
  auto ok = stmt->for_each_row([&](kestrune::db::Statement& s) -> kestrune::model::Result<void> {
    if (steps)
      TRY(store::map_step_row(s));
    else
      TRY(store::map_turn_row(s, *columns));
    return {};
  });
  if (!ok) std::fprintf(stderr, "%s\n", ok.error().display().c_str());
  return ok.has_value();
}

// Picks the turn with the heaviest steps query, for F_turn. An empty steps table and a failed
// query both give nullopt; among equal counts, which turn wins is left to SQLite.
std::optional<int64_t> turn_with_most_steps(kestrune::db::Connection& conn) {
  auto stmt =
      conn.prepare("SELECT turn_id FROM steps GROUP BY turn_id ORDER BY COUNT(*) DESC LIMIT 1");
  if (!stmt) return std::nullopt;
  auto more = stmt->step();
  if (!more || !*more) return std::nullopt;
  auto id = stmt->get_i64(0);
  return id ? std::optional<int64_t>(*id) : std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
  std::optional<std::filesystem::path> cache;
  int repeat = 100;
  std::optional<std::string> only;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    // An option without its value fails the i + 1 test in every branch and ends in the usage
    // message.
    if (arg == "--cache" && i + 1 < argc) {
      cache = argv[++i];
    } else if (arg == "--only" && i + 1 < argc) {
      only = argv[++i];
    } else if (arg == "--repeat" && i + 1 < argc) {
      std::string_view v = argv[++i];
      auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), repeat);
      // The whole text must be a number: "10x" leaves `end` at the x and is refused, as are "0"
      // and values too large for an int.
      if (ec != std::errc() || end != v.data() + v.size() || repeat < 1) {
        std::fputs(kUsage.data(), stderr);
        return 2;
      }
    } else {
      std::fputs(kUsage.data(), stderr);
      return 2;
    }
  }
  if (!cache) {
    std::fputs(kUsage.data(), stderr);
    return 2;
  }

  // The floors run on a connection of their own, opened as the set-up opens one.
  auto floor_conn = store::open_cache(*cache);
  if (!floor_conn) {
    std::fprintf(stderr, "%s\n", floor_conn.error().display().c_str());
    return 1;
  }
  // Needed with --only as well, since the heading names this turn.
  auto busiest = turn_with_most_steps(*floor_conn);
  if (!busiest) {
    std::fputs("the cache holds no steps\n", stderr);
    return 1;
  }
  const std::string all_turns =
      fmt::format("SELECT {} {} WHERE s.kind IN ('main') ORDER BY t.started_ms DESC, t.id DESC",
                  store::turn_row_select_list(), store::kTurnRowJoins);
  // The column list must stay in step with store::map_step_row, which decodes every row of this
  // statement.
  const std::string steps_sql =
      "SELECT seq, at_ms, kind, bucket, duration_ms, tool, status, model, step_index, "
      "is_step_start, input_tokens, output_tokens, cached_tokens, reasoning_tokens, cost, "
      "cost_unit, has_error FROM steps WHERE turn_id = ?1 ORDER BY seq, id";
  // With --only the floors are left out too.
  Figures f, f_turn;
  // When skipped, both floors keep their initial values and print as 0.00.
  if (!only) {
    f = time_runs(repeat, [&] { return step_to_end(*floor_conn, all_turns, {}, false); });
    f_turn = time_runs(repeat, [&] { return step_to_end(*floor_conn, steps_sql, busiest, true); });
  }

  // One host and one state serve all commands, so later calls run against whatever earlier ones
  // have warmed up. It is opened after the floors are timed, which keeps it out of their figures.
  std::shared_ptr<commands::CommandHost> host =
      std::make_shared<BenchHost>(commands::open_app_state(*cache));
  // Times one command with fixed arguments. The lambda copies them for each run, since invoke
  // consumes its strings; a failed answer is printed before time_runs ends the program.
  auto command = [&](std::string name, std::string args) {
    return time_runs(repeat, [&] {
      auto answer = invoke(host, name, args);
      if (!answer) std::fprintf(stderr, "%s: %s\n", name.c_str(), answer.error().c_str());
      return answer.has_value();
    });
  };
  std::printf("cache: %s, %d timed calls each; turn %lld has the most steps\n", cache->c_str(),
              repeat, static_cast<long long>(*busiest));
  std::printf("floors: F median %.2f ms (p99 %.2f), F_turn median %.2f ms (p99 %.2f)\n", f.median,
              f.p99, f_turn.median, f_turn.p99);
  for (const auto& c : kestrune::bench::page_calls(*floor_conn)) {
    // Compares the command's name, not its label, so every page call of that command is run. A
    // name that matches none prints only the heading.
    if (only && c.name != *only) continue;
    Figures got = command(c.name, c.args);
    std::printf("%-22s median %9.2f ms  p99 %9.2f ms\n", c.label.c_str(), got.median, got.p99);
  }
  return 0;
}

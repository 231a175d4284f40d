#pragma once
// The files a sync takes next, checked and parsed ahead of their turn.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "adapters/adapter.hpp"
#include "sync/parse_pool.hpp"
#include "sync/source_check.hpp"

namespace kestrune::sync {

// One discovered file on its way to the cache: checked against its stored
// row ahead of its turn and, when changed, parsed on a worker meanwhile.
struct Ahead {
  enum class State { Unchanged, Parsing, CheckFailed, CheckAtTurn } state;
  std::future<model::Result<model::ParsedSource>> parse;
  std::optional<model::CoreError> error;
  // The file's size while it is parsed ahead, counted against the budget.
  uint64_t bytes = 0;
};

// Files are taken strictly in discovery order, with the same checks and
// parses as a plain loop that takes each file at its turn; only the parsing
// of the next few changed files moves ahead onto the pool. The window bounds
// the parsed files held in memory by count, the budget by bytes: a file is
// looked at only while the files parsed ahead and not yet taken leave room
// for it, or when none is. A path listed twice is checked only at its turn,
// after its first copy was stored, exactly as the plain loop would see it.
class LookAhead {
 public:
  using ParseFn = std::function<ParsePool::ParseFn(const adapters::DiscoveredSource&)>;

  LookAhead(const std::vector<adapters::DiscoveredSource>& sources,
            const std::vector<std::string>& hashes, const SourceCheck& checks, ParsePool& pool,
            ParseFn parse, uint64_t budget_bytes);

  // The next file's entry, after the window was filled ahead of it. One whose
  // check waits for its turn is still CheckAtTurn: see at_turn.
  Ahead next();
  // Checks the file at index i now (when it is CheckAtTurn).
  void at_turn(Ahead& item, size_t i);

 private:
  Ahead check(size_t j);
  bool has_room(size_t j) const;
  void fill();

  const std::vector<adapters::DiscoveredSource>& sources_;
  const std::vector<std::string>& hashes_;
  const SourceCheck& checks_;
  ParsePool& pool_;
  ParseFn parse_;
  uint64_t budget_;
  size_t window_;
  std::deque<Ahead> ahead_;
  std::unordered_set<std::string_view> seen_;
  size_t next_ = 0;
  uint64_t in_flight_ = 0;  // bytes of the files parsed ahead and not yet taken
  bool halted_ = false;     // a failed check ends the run at its turn: look no further
};

}  // namespace kestrune::sync

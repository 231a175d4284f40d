#include "progress.hpp"

#include <fmt/format.h>

#include <string>

namespace kestrune::cli {
namespace {

// Forwards every operation to the product's adapter and adds up the sizes of
// the files it parses; parses run on the pool's threads, hence the atomic.
class CountingAdapter : public adapters::SourceAdapter {
 public:
  CountingAdapter(const adapters::SourceAdapter& inner, std::atomic<uint64_t>& bytes)
      : inner_(inner), bytes_(bytes) {}
  model::Agent agent() const override { return inner_.agent(); }
  bool implemented() const override { return inner_.implemented(); }
  std::optional<std::filesystem::path> root_dir() const override { return inner_.root_dir(); }
  std::vector<std::filesystem::path> watch_paths(const std::filesystem::path& root) const override {
    return inner_.watch_paths(root);
  }
  std::optional<std::string> app_version() const override { return inner_.app_version(); }
  model::Result<std::vector<adapters::DiscoveredSource>> discover_sources(
      const std::filesystem::path& root) const override {
    return inner_.discover_sources(root);
  }
  model::Result<model::ParsedSource> parse_source(const adapters::DiscoveredSource& source,
                                                  const std::filesystem::path& root,
                                                  bool with_titles) const override {
    auto parsed = inner_.parse_source(source, root, with_titles);
    bytes_.fetch_add(source.byte_size, std::memory_order_relaxed);
    return parsed;
  }
  adapters::SessionTextMap session_titles(const std::filesystem::path& root) const override {
    return inner_.session_titles(root);
  }
  adapters::SessionTextMap session_groups(const std::filesystem::path& root) const override {
    return inner_.session_groups(root);
  }
  std::unique_ptr<adapters::AgentScan> begin_scan(
      const std::filesystem::path& root) const override {
    return inner_.begin_scan(root);
  }

 private:
  const adapters::SourceAdapter& inner_;
  std::atomic<uint64_t>& bytes_;
};

// Redrawing more often than this only costs the terminal time.
constexpr auto kRedrawEvery = std::chrono::milliseconds(100);
// A log of a sync reads best with a line now and then: a scan of two thousand
// files would otherwise leave two thousand lines.
constexpr auto kLogEvery = std::chrono::seconds(5);

}  // namespace

SyncProgressView::SyncProgressView(std::FILE* out, Form form) : out_(out), form_(form) {
  const adapters::AdapterTable& registry = adapters::registry();
  for (size_t i = 0; i < registry.size(); ++i) {
    counting_.push_back(std::make_unique<CountingAdapter>(*registry[i], bytes_parsed_));
    table_[i] = counting_.back().get();
  }
}

SyncProgressView::~SyncProgressView() {
  flush();
}

void SyncProgressView::flush() {
  if (pending_.empty()) return;
  std::fwrite(pending_.data(), 1, pending_.size(), out_);
  std::fflush(out_);
  pending_.clear();
}

void SyncProgressView::show(const sync::SyncProgress& p) {
  auto now = Clock::now();
  if (form_ != Form::InPlace) {
    // A parsing line past the first of an agent is a step on the way: the
    // log keeps one every few seconds, the script that asked for all of them
    // every one.
    const bool between = p.phase == sync::SyncPhase::Parsing && p.done != 0;
    if (between && form_ == Form::Log && now - last_logged_ < kLogEvery) return;
    if (!between || form_ == Form::Log) last_logged_ = now;
    // Written together at most every tenth of a second and at each agent's
    // first and last line: a rescan that finds nothing changed calls this
    // once per file, and a write each took a good part of its time.
    fmt::format_to(std::back_inserter(pending_), "{} {} {}/{}\n", model::to_text(p.agent),
                   sync::to_text(p.phase), p.done, p.total);
    if (!between || now - last_drawn_ >= kRedrawEvery) {
      last_drawn_ = now;
      flush();
    }
    return;
  }
  if (p.phase == sync::SyncPhase::Discovering) {
    agent_started_ = now;
    bytes_at_start_ = bytes_parsed_.load(std::memory_order_relaxed);
  }
  bool final_line = p.phase == sync::SyncPhase::Done;
  if (!final_line && p.phase == sync::SyncPhase::Parsing && p.done != 0 &&
      now - last_drawn_ < kRedrawEvery)
    return;
  last_drawn_ = now;
  draw(p, final_line);
}

void SyncProgressView::draw(const sync::SyncProgress& p, bool final_line) {
  std::string_view agent = model::to_text(p.agent);
  std::string line;
  if (p.phase == sync::SyncPhase::Discovering) {
    line = fmt::format("{:<11}finding files…", agent);
  } else {
    // An agent with no folder is done before it started: no rate to show.
    double seconds = std::chrono::duration<double>(Clock::now() - agent_started_).count();
    double mb = double(bytes_parsed_.load(std::memory_order_relaxed) - bytes_at_start_) / 1048576.0;
    line = fmt::format("{:<11}{}/{} files", agent, p.done, p.total);
    if (p.total != 0 && seconds > 0) line += fmt::format("  {:.1f} MB/s", mb / seconds);
  }
  // Back to the line's start, clear it, write; the last state of an agent stays.
  std::fprintf(out_, "\r\033[K%s%s", line.c_str(), final_line ? "\n" : "");
  std::fflush(out_);
}

}  // namespace kestrune::cli

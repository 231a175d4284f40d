#include "sync/source_check.hpp"

namespace kestrune::sync {

SourceCheck::SourceCheck(db::Connection& conn, model::Agent agent, bool force, bool any_files)
    : force_(force) {
  if (force_ || !any_files) return;
  auto read = store::source_stamps(conn, agent);
  if (read) {
    stamps_ = std::move(*read);
  } else {
    read_error_ = read.error();
  }
}

SourceCheck::Verdict SourceCheck::check(const std::string& hash,
                                        const adapters::DiscoveredSource& source) const {
  if (read_error_) {
    error_ = read_error_;
    return Verdict::Failed;
  }
  if (force_) return Verdict::Changed;
  auto it = stamps_.find(hash);
  if (it == stamps_.end()) return Verdict::Changed;
  const store::SourceStamp& stamp = it->second;
  if (stamp.unreadable) {
    error_ = stamp.unreadable;
    return Verdict::Failed;
  }
  if (stamp.byte_size == source.byte_size && stamp.mtime_ms == source.mtime_ms)
    return Verdict::Unchanged;
  return Verdict::Changed;
}

void SourceCheck::stored(const std::string& hash, const adapters::DiscoveredSource& source) {
  if (!force_) stamps_[hash] = {source.byte_size, source.mtime_ms, std::nullopt};
}

}  // namespace kestrune::sync

/*
 * Compares each file's size and modification time with the stamp kept under its path hash;
 * stored() renews the stamp so that a later check of the same path sees the new values.
 */
#include "sync/source_check.hpp"

namespace kestrune::sync {

SourceCheck::SourceCheck(store::SourceStamps stamps, bool force)
    : force_(force), stamps_(std::move(stamps)) {}

SourceCheck::Verdict SourceCheck::check(const std::string& hash,
                                        const adapters::DiscoveredSource& source) const {
  if (force_) return Verdict::Changed;
  auto it = stamps_.find(hash);
  if (it == stamps_.end()) return Verdict::Changed;
  const store::SourceStamp& stamp = it->second;
  if (stamp.unreadable) {
    // Kept until the next failure replaces it, so error() may be read only after a Failed verdict.
    error_ = stamp.unreadable;
    return Verdict::Failed;
  }
  if (stamp.comparable && stamp.byte_size == source.byte_size && stamp.mtime_ms == source.mtime_ms)
    return Verdict::Unchanged;
  return Verdict::Changed;
}

// A failed check counts as a difference, and an empty list gives false even when forced.
bool SourceCheck::any_differs(const std::vector<adapters::DiscoveredSource>& sources,
                              const std::vector<std::string>& hashes) const {
  for (size_t i = 0; i < sources.size(); ++i) {
    if (check(hashes[i], sources[i]) != Verdict::Unchanged) return true;
  }
  return false;
}

void SourceCheck::stored(const std::string& hash, const adapters::DiscoveredSource& source) {
  if (!force_) stamps_[hash] = {source.byte_size, source.mtime_ms, std::nullopt};
}

}  // namespace kestrune::sync

#include "adapters/adapter.hpp"

#include <sys/stat.h>

#include "model/hash.hpp"
#include "platform/paths.hpp"

namespace kestrune::adapters {
namespace {

class CallEachTime final : public AgentScan {
 public:
  CallEachTime(const SourceAdapter& adapter, std::filesystem::path root)
      : adapter_(adapter), root_(std::move(root)) {}
  Result<std::vector<DiscoveredSource>> discover_sources() override {
    return adapter_.discover_sources(root_);
  }
  SessionTextMap session_titles() override { return adapter_.session_titles(root_); }
  SessionTextMap session_groups() override { return adapter_.session_groups(root_); }

 private:
  const SourceAdapter& adapter_;
  std::filesystem::path root_;
};

}  // namespace

std::unique_ptr<AgentScan> SourceAdapter::begin_scan(const std::filesystem::path& root) const {
  return std::make_unique<CallEachTime>(*this, root);
}

std::optional<DiscoveredSource> make_discovered_source(
    const std::filesystem::path& path, model::SessionKind kind,
    std::optional<std::string> parent_session_id) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return DiscoveredSource{path, std::move(parent_session_id), static_cast<uint64_t>(st.st_size),
                          platform::mtime_ms(st), kind};
}

std::string source_path_hash(const std::filesystem::path& path) {
  return model::sha256_hex(platform::path_text(path));
}

model::SourceRecord source_record(Agent agent, const DiscoveredSource& source,
                                  std::string path_hash, std::optional<std::string> app_version) {
  return {agent,           std::move(path_hash),  source.kind, source.byte_size,
          source.mtime_ms, std::move(app_version)};
}

}  // namespace kestrune::adapters

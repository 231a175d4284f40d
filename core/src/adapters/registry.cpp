#include "adapters/registry.hpp"

#include "adapters/doubaowork/adapter.hpp"
#include "adapters/qwenwork/adapter.hpp"

namespace kestrune::adapters {
namespace {

// Stands in for a product whose adapter this build does not have yet: it finds
// nothing, and the synchronisation reports it as not implemented.
class UnbuiltAdapter final : public SourceAdapter {
 public:
  explicit UnbuiltAdapter(Agent a) : agent_(a) {}
  Agent agent() const override { return agent_; }
  bool implemented() const override { return false; }
  std::optional<std::filesystem::path> root_dir() const override { return std::nullopt; }
  std::vector<std::filesystem::path> watch_paths(const std::filesystem::path&) const override {
    return {};
  }
  Result<std::vector<DiscoveredSource>> discover_sources(const std::filesystem::path&) const override {
    return std::vector<DiscoveredSource>{};
  }
  Result<model::ParsedSource> parse_source(const DiscoveredSource&, const std::filesystem::path&,
                                           bool) const override {
    return model::ParsedSource{};
  }

 private:
  Agent agent_;
};

const UnbuiltAdapter kWorkBuddy{Agent::WorkBuddy};
const qwenwork::QwenWorkAdapter kQwenWork;
const doubaowork::DoubaoWorkAdapter kDoubaoWork;

const AdapterTable kRegistry{&kWorkBuddy, &kQwenWork, &kDoubaoWork};

}  // namespace

const AdapterTable& registry() { return kRegistry; }
const SourceAdapter& adapter_for(Agent agent) { return *kRegistry.at(static_cast<size_t>(agent)); }
std::string_view agent_name(Agent agent) { return model::to_text(agent); }

}  // namespace kestrune::adapters

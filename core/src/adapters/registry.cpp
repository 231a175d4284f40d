/*
 * Holds one constant instance of each adapter and finds it by Agent value.
 */
#include "adapters/registry.hpp"

#include "adapters/doubaowork/adapter.hpp"
#include "adapters/qwenwork/adapter.hpp"
#include "adapters/workbuddy/adapter.hpp"

namespace kestrune::adapters {
namespace {

const workbuddy::WorkBuddyAdapter kWorkBuddy;
const qwenwork::QwenWorkAdapter kQwenWork;
const doubaowork::DoubaoWorkAdapter kDoubaoWork;

// Rows must follow the order of the Agent values, which adapter_for uses as indexes; at() throws
// for a value without a row.
const AdapterTable kRegistry{&kWorkBuddy, &kQwenWork, &kDoubaoWork};

}  // namespace

const AdapterTable& registry() {
  return kRegistry;
}
const SourceAdapter& adapter_for(Agent agent) {
  return *kRegistry.at(static_cast<size_t>(agent));
}
std::string_view agent_name(Agent agent) {
  return model::to_text(agent);
}

}  // namespace kestrune::adapters

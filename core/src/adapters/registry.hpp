#pragma once
// The fixed table of adapters, indexed by Agent value. Adding a product means
// adding a value to Agent and a row here.

#include <array>
#include <string_view>

#include "adapters/adapter.hpp"

namespace kestrune::adapters {

using AdapterTable = std::array<const SourceAdapter*, 3>;

const AdapterTable& registry();
const SourceAdapter& adapter_for(Agent agent);
std::string_view agent_name(Agent agent);

}  // namespace kestrune::adapters

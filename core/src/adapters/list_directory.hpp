#pragma once
// Listing one folder of a product's store.

#include <filesystem>
#include <vector>

#include "model/error.hpp"

namespace kestrune::adapters {

// The full paths of the folder's entries in the order the file system gives
// them ("." and ".." never among them). A folder that cannot be opened or read
// gives an Io error named after the folder's last component.
model::Result<std::vector<std::filesystem::path>> list_directory(
    const std::filesystem::path& folder);

}  // namespace kestrune::adapters

#include "adapters/list_directory.hpp"

#include <system_error>

namespace kestrune::adapters {

model::Result<std::vector<std::filesystem::path>> list_directory(
    const std::filesystem::path& folder) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return std::unexpected(model::CoreError::io(folder, ec));
  std::vector<fs::path> entries;
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    entries.push_back(it->path());
  }
  // increment() leaves the iterator at its end on failure, so the loop stops there.
  if (ec) return std::unexpected(model::CoreError::io(folder, ec));
  return entries;
}

}  // namespace kestrune::adapters

#pragma once
// The download's progress event.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "updater/host.hpp"

namespace kestrune::updater {

inline constexpr std::string_view kUpdateProgressEvent = "kestrune://update-progress";

struct UpdateProgress {
  std::string phase;  // "downloading", "verifying" or "installing"
  uint64_t downloaded = 0;
  std::optional<uint64_t> total;
  // downloaded * 100 / total (saturating, at most 100); none for no or zero total.
  std::optional<uint64_t> percent;
};

UpdateProgress make_update_progress(std::string_view phase, uint64_t downloaded,
                                    std::optional<uint64_t> total);

std::string update_progress_json(const UpdateProgress& progress);

void emit_update_progress(UpdateHost& host, std::string_view phase, uint64_t downloaded,
                          std::optional<uint64_t> total);

}  // namespace kestrune::updater

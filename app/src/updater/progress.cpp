#include "updater/progress.hpp"

#include <algorithm>
#include <array>
#include <limits>

#include "json/fields.hpp"
#include "json/write.hpp"

namespace kestrune::updater {

UpdateProgress make_update_progress(std::string_view phase, uint64_t downloaded,
                                    std::optional<uint64_t> total) {
  UpdateProgress p{std::string(phase), downloaded, total, std::nullopt};
  if (total && *total > 0) {
    constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
    uint64_t hundredfold = downloaded > kMax / 100 ? kMax : downloaded * 100;
    p.percent = std::min<uint64_t>(hundredfold / *total, 100);
  }
  return p;
}

namespace {

constexpr auto kUpdateProgress = std::to_array<json::Field<UpdateProgress>>({
    {"phase", json::plain<&UpdateProgress::phase>},
    {"downloaded", json::plain<&UpdateProgress::downloaded>},
    {"total", json::or_null<&UpdateProgress::total>},
    {"percent", json::or_null<&UpdateProgress::percent>},
});

}  // namespace

std::string update_progress_json(const UpdateProgress& progress) {
  return json::dump(json::write_fields(kUpdateProgress, progress));
}

void emit_update_progress(UpdateHost& host, std::string_view phase, uint64_t downloaded,
                          std::optional<uint64_t> total) {
  host.emit(kUpdateProgressEvent,
            update_progress_json(make_update_progress(phase, downloaded, total)));
}

}  // namespace kestrune::updater

#include "updater/progress.hpp"

#include <algorithm>
#include <limits>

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

std::string update_progress_json(const UpdateProgress& progress) {
  json::Json out = json::Json::object();
  out["phase"] = progress.phase;
  out["downloaded"] = progress.downloaded;
  out["total"] = json::value_or_null(progress.total);
  out["percent"] = json::value_or_null(progress.percent);
  return json::dump(out);
}

void emit_update_progress(UpdateHost& host, std::string_view phase, uint64_t downloaded,
                          std::optional<uint64_t> total) {
  host.emit(kUpdateProgressEvent,
            update_progress_json(make_update_progress(phase, downloaded, total)));
}

}  // namespace kestrune::updater

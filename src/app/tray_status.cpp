/*
 * Turns a "sync:progress" payload into the tray's syncing status: a rounded percent from the file
 * and byte shares, and whole minutes left from the payload's seconds. A missing or non-numeric
 * field reads as zero, so without a file total the percent stays unset.
 */
#include "app/tray_status.h"

#include <algorithm>
#include <cmath>

namespace kivrel::app {
namespace {

int64_t number(const nlohmann::json& j, const char* key) {
  const auto it = j.find(key);
  return it != j.end() && it->is_number() ? it->get<int64_t>() : 0;
}

// Callers pass only a total already checked above zero; `done` is clamped to 0..total, so 150 of
// 100 gives 1.0.
double share(int64_t done, int64_t total) {
  return static_cast<double>(std::clamp<int64_t>(done, 0, total)) / static_cast<double>(total);
}

}  // namespace

TrayStatus SyncingStatus(const nlohmann::json& progress) {
  TrayStatus out;
  out.state = "syncing";
  // The run's totals grow folder by folder: over them the share would run back.
  const bool byFolder = number(progress, "folderIndex") > 0;
  const int64_t files = number(progress, byFolder ? "folderTotalFiles" : "totalFiles");
  const int64_t finished = byFolder ? number(progress, "folderDoneFiles")
                                    : number(progress, "processedFiles") + number(progress, "errorCount");
  const int64_t bytes = number(progress, byFolder ? "folderTotalBytes" : "totalBytes");
  const int64_t sent = number(progress, byFolder ? "folderProcessedBytes" : "processedBytes");
  if (files > 0) {
    const double done =
        bytes > 0 ? (share(finished, files) + share(sent, bytes)) / 2 : share(finished, files);
    // For example, 3 of 4 files (0.75) and 50 of 200 bytes (0.25) average to 0.5, so the percent
    // is 50.
    out.percent = static_cast<int>(std::lround(done * 100));
  }
  const auto eta = progress.find("etaSeconds");
  if (eta != progress.end() && eta->is_number()) {
    const int64_t seconds = std::max<int64_t>(eta->get<int64_t>(), 0);
    // Negative seconds count as 0, under a minute shows 0, and anything longer rounds up: 61
    // seconds gives 2 minutes.
    out.minutesLeft = seconds < 60 ? 0 : (seconds + 59) / 60;
  }
  return out;
}

}  // namespace kivrel::app

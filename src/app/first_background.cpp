/*
 * Answers true only while no mark file exists in the configuration folder, creating the mark so
 * that later calls answer false.
 */
#include "app/first_background.h"

#include <filesystem>

#include "common/atomic_file.h"

namespace kivrel::app {

bool FirstTimeInBackground(const std::string& configDir) {
  const std::string mark = (std::filesystem::path(configDir) / "background-told").string();
  std::error_code ec;
  // If exists fails it returns false with ec set, so the call goes on and answers true.
  if (std::filesystem::exists(mark, ec)) return false;
  std::filesystem::create_directories(configDir, ec);
  (void)WriteFileAtomic(mark, "", 0600, Publish::KeepExisting);
  return true;
}

}  // namespace kivrel::app

// The upload journal names synced paths like the database does: it is made
// private to the user whatever the umask, and an older, wider one is tightened.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "store/upload_journal.h"
#include "support/temp_dir.h"

namespace kivrel::store {
namespace {

mode_t modeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 0777;
}

TEST(PrivateFilesTest, UploadJournalIsPrivateWhateverTheUmask) {
  kivrel::testing::TempDir dir;
  const mode_t old = ::umask(0);
  const std::string fresh = dir / "fresh.db-uploads", loose = dir / "loose.db-uploads";
  ::close(::open(loose.c_str(), O_WRONLY | O_CREAT, 0666));
  ASSERT_EQ(modeOf(loose), 0666u);
  for (const auto& path : {fresh, loose}) {
    UploadJournal journal(path);
    journal.Begin(UploadIntent{"token-1", "col", "/home/u/private/a.txt", "a.txt", 3, 0});
    EXPECT_EQ(modeOf(path), 0600u) << path;
    ASSERT_EQ(journal.Load().unanswered.size(), 1u);
  }
  ::umask(old);
}

}  // namespace
}  // namespace kivrel::store

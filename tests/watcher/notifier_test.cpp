/*
 * Checks the Notifier from the outside: one event stream per change kind with the watched
 * directory joined to the entry name, how a reader blocked in Next is released, and how Add,
 * Remove, WatchList and the watch limit relate. KindsWith drains events until one names the wanted
 * path and kind. A watchdog thread stops the read after kBound, so a missing event reads as 0
 * instead of hanging the test. The first test awaits each change before making the next, so every
 * search starts from the events that change produced.
 */
#include "watcher/notifier.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>

#include "watcher_fixture.h"

namespace kivrel::watcher {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The kinds of the first event for `path` that includes `op`; 0 when none
// comes within the bound.
uint32_t KindsWith(Notifier& n, const std::string& path, Op op) {
  // Next watches this token; the watchdog is the only thing that stops it.
  std::stop_source giveUp;
  // When KindsWith returns, the jthread's destructor requests stop on `done`, which wakes the wait
  // early, so a found event costs no extra time.
  std::jthread watchdog([&](std::stop_token done) {
    std::mutex mu;
    std::condition_variable_any cv;
    std::unique_lock lock(mu);
    // The predicate never holds, so wait_for returns false both at the bound and when `done` is
    // stopped; giveUp is stopped either way, and after a return nothing reads it any more.
    if (!cv.wait_for(lock, done, testing::kBound, [] { return false; })) giveUp.request_stop();
  });
  // Events for other paths or other kinds are skipped; the loop only leaves on a match or on the
  // end of the stream.
  for (;;) {
    auto item = n.Next(giveUp.get_token());
    // A stopped token makes Next yield EndOfStream, as the second test checks, so a timeout comes
    // back as 0.
    if (std::holds_alternative<EndOfStream>(item)) return 0;
    // The whole Ops mask is returned so a caller can also check which other kinds arrived merged
    // into the same event.
    if (auto* ev = std::get_if<Event>(&item); ev && ev->Name == path && ev->Has(op)) return ev->Ops;
  }
}

TEST(NotifierTest, ReportsEachKindOfChangeWithTheJoinedPath) {
  testing::TempDir dir;
  auto n = Notifier::New();
  ASSERT_TRUE(n) << n.error().message();
  ASSERT_TRUE((*n)->Add(dir.path()));
  const std::string file = dir.path() + "/a.txt";

  // The temporary stream is flushed and closed at the end of the statement, before the event is
  // awaited.
  std::ofstream(file) << "x";
  EXPECT_NE(KindsWith(**n, file, Op::Create), 0u);
  {
    // The scope closes the stream, so the appended bytes are written before KindsWith waits for
    // them.
    std::ofstream out(file, std::ios::app);
    out << "more";
  }
  EXPECT_NE(KindsWith(**n, file, Op::Write), 0u);
#ifndef _WIN32
  // Windows is not asked for attribute changes: they would come as writes.
  ASSERT_EQ(::chmod(file.c_str(), 0600), 0);
  // Equality with the Chmod bit alone shows that no Write or other kind was merged into this
  // event.
  EXPECT_EQ(KindsWith(**n, file, Op::Chmod), static_cast<uint32_t>(Op::Chmod));  // they come alone
#endif
  fs::rename(file, dir.path() + "/b.txt");
  // A rename shows up twice: as Rename under the old name and as Create under the new one.
  EXPECT_NE(KindsWith(**n, file, Op::Rename), 0u);
  EXPECT_NE(KindsWith(**n, dir.path() + "/b.txt", Op::Create), 0u);
  fs::remove(dir.path() + "/b.txt");
  EXPECT_NE(KindsWith(**n, dir.path() + "/b.txt", Op::Remove), 0u);
}

TEST(NotifierTest, CloseAndStopTokenEndTheStreamOfABlockedReader) {
  testing::TempDir dir;
  auto n = Notifier::New();
  ASSERT_TRUE(n);
  ASSERT_TRUE((*n)->Add(dir.path()));

  std::stop_source stop;
  auto byToken = std::async(std::launch::async, [&] { return (*n)->Next(stop.get_token()); });
  // Still running after 100 ms shows that Next blocks while nothing changes instead of returning
  // empty items.
  EXPECT_EQ(byToken.wait_for(100ms), std::future_status::timeout);  // blocks while idle
  stop.request_stop();
  ASSERT_EQ(byToken.wait_for(testing::kBound), std::future_status::ready);
  EXPECT_TRUE(std::holds_alternative<EndOfStream>(byToken.get()));

  // Next with no token can only be ended by Close.
  auto byClose = std::async(std::launch::async, [&] { return (*n)->Next(); });
  (*n)->Close();
  ASSERT_EQ(byClose.wait_for(testing::kBound), std::future_status::ready);
  EXPECT_TRUE(std::holds_alternative<EndOfStream>(byClose.get()));

  // Once closed, the notifier refuses new watches with an error other than the watch limit.
  auto add = (*n)->Add(dir.path());
  ASSERT_FALSE(add);
  EXPECT_FALSE(Notifier::IsWatchLimit(add.error()));
}

TEST(NotifierTest, AddRemoveAndWatchList) {
  testing::TempDir dir;
  fs::create_directory(dir.path() + "/sub");
  auto n = Notifier::New();
  ASSERT_TRUE(n);
  ASSERT_TRUE((*n)->Add(dir.path()));
  ASSERT_TRUE((*n)->Add(dir.path() + "/sub"));
  // Adding a watched path again leaves one entry, so WatchList still holds 2.
  ASSERT_TRUE((*n)->Add(dir.path() + "/sub"));  // twice is harmless
  EXPECT_EQ((*n)->WatchList().size(), 2u);
  EXPECT_TRUE((*n)->Remove(dir.path() + "/sub"));
  // A second Remove fails because the path is no longer watched.
  EXPECT_FALSE((*n)->Remove(dir.path() + "/sub"));
  EXPECT_EQ((*n)->WatchList(), std::vector<std::string>{dir.path()});

  auto missing = (*n)->Add(dir.path() + "/missing");
  ASSERT_FALSE(missing);
  // A missing path fails with the system's text for that error.
  EXPECT_EQ(missing.error().message(), "no such file or directory");
  std::ofstream(dir.path() + "/file") << "x";
  EXPECT_FALSE((*n)->Add(dir.path() + "/file"));  // directories only

  (*n)->SetWatchLimitForTesting(1);
  // With the limit set to 1 and the root already watched, one more directory is over the limit,
  // and the error is recognised as such.
  auto limited = (*n)->Add(dir.path() + "/sub");
  ASSERT_FALSE(limited);
  EXPECT_TRUE(Notifier::IsWatchLimit(limited.error()));

  (*n)->RemoveAll();
  EXPECT_TRUE((*n)->WatchList().empty());
  // RemoveAll frees the counted watches, so the same Add now fits under the limit of 1.
  EXPECT_TRUE((*n)->Add(dir.path() + "/sub"));  // room again below the limit
}

}  // namespace
}  // namespace kivrel::watcher

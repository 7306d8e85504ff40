/*
 * Tests the Watcher, which is built from a shared config of sync folders, a logger, a busy check
 * and a trigger callback, and is started with a Context. It calls the callback with a sync
 * folder's configured path once changes anywhere in that folder's tree have been quiet for the
 * quiet period. The fixture builds Watchers over folders in a temp dir with a one-second quiet
 * period, records triggers in a shared Recorder, and counts log lines by exact text or level.
 * Tests cover bursts, separate folders, new subdirectories, attribute changes, Stop and
 * cancellation, prefix matching, UpdateFolders, watch limits, links, busy runs, deleted folders,
 * unreadable directories, queue overflow and exclusions.
 */
#include "watcher/watcher.h"

#include "watcher/notifier.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#ifndef _WIN32
#include <sys/time.h>
#endif

#include <atomic>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "common/path.h"
#include "config/shared_config.h"
#include "logger/logger.h"
#include "support/platform_skip.h"
#include "support/without_dac_override.h"
#include "watcher_fixture.h"

namespace kivrel::watcher {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing::kBound;

// Long enough that a loaded machine never splits one burst in two.
constexpr auto kQuiet = 1s;

// Appends, so the first call creates the file and later calls write to it; the stream closes on
// return, before the test waits.
void Write(const std::string& path, const std::string& text = "x") {
  std::ofstream out(path, std::ios::app);
  out << text;
}

// The temp dir, logger and recorder are fresh for each test.
class WatcherTest : public ::testing::Test {
 protected:
  // Folders are given relative to the temp dir; "" entries are kept as is.
  std::shared_ptr<Watcher> Make(const std::vector<std::string>& folders) {
    // SyncFolders is optional, so it is emplaced before entries go in; each entry gets the same
    // collection name and no third value.
    config::Config c;
    c.SyncFolders.emplace();
    for (const auto& f : folders) c.SyncFolders->push_back({Path(f), "col", std::nullopt});
    cfg = std::make_shared<config::SharedConfig>(std::move(c));
    // Timer tasks may outlive the test body, so they share the recorder.
    auto w = Watcher::New(nullptr, cfg, log, [rec = triggers_](const std::string& f) { rec->Add(f); });
    // Set before Start, so the timing the tests expect holds from the first change.
    w->SetQuietPeriodForTesting(kQuiet);
    return w;
  }

  // Joins a relative name onto the temp dir; "" gives the temp dir with a trailing '/'.
  std::string Path(const std::string& rel) const { return tmp.path() + "/" + rel; }
  void Mkdir(const std::string& rel) { fs::create_directories(Path(rel)); }

  // Counts log entries whose message equals `message` exactly, so a line with extra text does not
  // count.
  long Count(const std::string& message) const {
    const auto logs = log->GetLogs();
    return std::count_if(logs.begin(), logs.end(), [&](const auto& e) { return e.Message == message; });
  }
  // Only entries at level "warn"; many tests expect none at all.
  std::vector<std::string> Warnings() const {
    std::vector<std::string> out;
    for (const auto& e : log->GetLogs())
      if (e.Level == "warn") out.push_back(e.Message);
    return out;
  }

  // Waits until `folder` has a trigger pending (its change was seen).
  static bool Pending(Watcher& w, const std::string& folder) {
    // Polls every 5 ms until the folder shows up among those with a trigger scheduled but not yet
    // fired, for at most kBound.
    const auto deadline = Clock::now() + kBound;
    while (Clock::now() < deadline) {
      auto p = w.PendingFolders();
      if (std::find(p.begin(), p.end(), folder) != p.end()) return true;
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }

  // Timer tasks that outlive the test keep `triggers_` alive through their own shared_ptr.
  testing::TempDir tmp;
  std::shared_ptr<logger::Logger> log = logger::Logger::New(1000, nullptr);
  std::shared_ptr<config::SharedConfig> cfg;
  std::shared_ptr<testing::Recorder> triggers_ = std::make_shared<testing::Recorder>();
  // Bound to *triggers_, which is declared above it and so is set first.
  testing::Recorder& triggers = *triggers_;
};

TEST_F(WatcherTest, OneTriggerPerBurstAfterTheLastChange) {
  Mkdir("a/deep/er");
  Mkdir("b");
  auto w = Make({"a", "b", "missing"});
  ASSERT_TRUE(w->Start(Context::Background()));
  // Three folders are counted even though "missing" does not exist, and it causes no warning.
  EXPECT_EQ(Count("[watcher] started watching 3 folder(s)"), 1);  // the missing folder counts, silently
  EXPECT_TRUE(Warnings().empty());

  // Changes spaced well inside the quiet period keep postponing the trigger.
  Clock::time_point last;
  // Six writes, 200 ms apart and alternating between two depths, each restart the quiet period;
  // the ".tmp" name still counts as a change.
  for (int i = 0; i < 6; ++i) {
    Write(Path(i % 2 ? "a/deep/er/f.tmp" : "a/f.txt"));
    last = Clock::now();
    std::this_thread::sleep_for(kQuiet / 5);
  }
  // Awaiting one trigger before reading got[0] keeps the index valid.
  ASSERT_TRUE(triggers.WaitFor(1));
  const auto got = triggers.Got();
  EXPECT_EQ(got[0].folder, Path("a"));
  // The trigger fires at least a full quiet period after the last write, not after the first.
  EXPECT_GE(got[0].at - last, kQuiet);

  // Another folder's change triggers that folder alone; nothing more for "a".
  Write(Path("b/x"));
  ASSERT_TRUE(triggers.WaitFor(2));
  // Half a quiet period leaves room for any unwanted extra trigger to arrive before the list is
  // checked.
  std::this_thread::sleep_for(kQuiet / 2);
  EXPECT_EQ(triggers.Folders(), (std::vector<std::string>{Path("a"), Path("b")}));
  // The log line comes once per trigger, so "a" was triggered once.
  EXPECT_EQ(Count("[watcher] triggering sync for " + Path("a")), 1);
  w->Stop();
}

TEST_F(WatcherTest, ChangesInTwoFoldersTriggerEachOnce) {
  Mkdir("a");
  Mkdir("b");
  auto w = Make({"a", "b"});
  ASSERT_TRUE(w->Start(Context::Background()));
  // Two writes to "a" around one to "b", all in the same burst, still give "a" one trigger.
  Write(Path("a/1"));
  Write(Path("b/1"));
  Write(Path("a/2"));
  ASSERT_TRUE(triggers.WaitFor(2));
  std::this_thread::sleep_for(kQuiet / 2);
  auto folders = triggers.Folders();
  // The two folders may fire in either order, so they are sorted before comparing.
  std::sort(folders.begin(), folders.end());
  EXPECT_EQ(folders, (std::vector<std::string>{Path("a"), Path("b")}));
  w->Stop();
}

TEST_F(WatcherTest, NewDirectoriesAreWatchedWhetherCreatedOrMovedIn) {
  Mkdir("a");
  Mkdir("outside/x/y");
  auto w = Make({"a"});
  ASSERT_TRUE(w->Start(Context::Background()));

  Mkdir("a/new");
  fs::rename(Path("outside/x"), Path("a/x"));  // a whole subtree arrives at once
  // The created and moved-in directories are changes in "a" and fire the first trigger.
  ASSERT_TRUE(triggers.WaitFor(1));            // the arrivals themselves count

  // Writes inside the new directories trigger only if the watcher registered them, including "y",
  // which arrived already nested.
  Write(Path("a/new/file"));
  ASSERT_TRUE(triggers.WaitFor(2));
  Write(Path("a/x/y/file"));
  ASSERT_TRUE(triggers.WaitFor(3));
  // Three triggers, all for "a": the arrivals, then each write after it.
  EXPECT_EQ(triggers.Folders(), (std::vector<std::string>(3, Path("a"))));
  EXPECT_TRUE(Warnings().empty());
  w->Stop();
}

TEST_F(WatcherTest, AttributeOnlyChangesNeverTrigger) {
  Mkdir("a/sub");
  Mkdir("sentinel");
  Write(Path("a/file"));
  auto w = Make({"a", "sentinel"});
  ASSERT_TRUE(w->Start(Context::Background()));

#ifdef _WIN32
  // The read-only flag is the one attribute chmod changes there; a new
  // modification time is reported as a write is.
  ASSERT_EQ(::chmod(Path("a/file").c_str(), 0400), 0);
  ASSERT_EQ(::chmod(Path("a/file").c_str(), 0600), 0);
#else
  // File mode, directory mode and a time update are all attribute changes here.
  ASSERT_EQ(::chmod(Path("a/file").c_str(), 0600), 0);
  ASSERT_EQ(::chmod(Path("a/sub").c_str(), 0700), 0);
  ASSERT_EQ(::utimes(Path("a/file").c_str(), nullptr), 0);
#endif
  // Events are handled in order, so once the later change in "sentinel" has
  // fired, a trigger for "a" would have come too.
  Write(Path("sentinel/x"));
  // The sentinel trigger comes after any event from the changes above was handled.
  ASSERT_TRUE(triggers.WaitFor(1));
  std::this_thread::sleep_for(kQuiet / 2);
  EXPECT_EQ(triggers.Folders(), std::vector<std::string>{Path("sentinel")});

  // A removal carries on to a trigger.
  fs::remove(Path("a/file"));
  // Removing the file is a content change, so "a" triggers after it.
  ASSERT_TRUE(triggers.WaitFor(2));
  EXPECT_EQ(triggers.Folders().back(), Path("a"));
  w->Stop();
}

TEST_F(WatcherTest, StopDiscardsPendingTriggers) {
  Mkdir("a");
  Mkdir("b");
  auto w = Make({"a", "b"});
  ASSERT_TRUE(w->Start(Context::Background()));
  Write(Path("a/x"));
  Write(Path("b/x"));
  // Both folders are pending before Stop, so the check below shows that Stop discards scheduled
  // triggers.
  ASSERT_TRUE(Pending(*w, Path("a")));
  ASSERT_TRUE(Pending(*w, Path("b")));
  w->Stop();
  // Nothing stays scheduled once Stop returns.
  EXPECT_TRUE(w->PendingFolders().empty());
  EXPECT_EQ(Count("[watcher] stopped"), 1);

  Write(Path("a/later"));  // the notifier is closed: nothing is seen any more
  // Twice the quiet period is longer than any trigger that could still be due.
  std::this_thread::sleep_for(kQuiet * 2);
  EXPECT_TRUE(triggers.Got().empty());
  EXPECT_EQ(Count("[watcher] triggering sync for " + Path("a")), 0);
}

TEST_F(WatcherTest, CancellingTheStartContextEndsTheLoop) {
  Mkdir("a");
  Mkdir("b");
  auto w = Make({"a", "b"});
  // A cancellable parent, unlike Background, which the other tests use.
  Context parent;
  ASSERT_TRUE(w->Start(parent));
  // Cancelling after Start ends the event loop without calling Stop.
  parent.Cancel();
  Write(Path("a/x"));  // the loop checks for cancellation before it reads events
  std::this_thread::sleep_for(kQuiet * 2);
  EXPECT_TRUE(w->PendingFolders().empty());
  EXPECT_TRUE(triggers.Got().empty());
  // Stop is still called after the loop has ended.
  w->Stop();
}

TEST_F(WatcherTest, FolderIsAPrefixOnlyUpToAPathSeparator) {
  struct Case {
    std::vector<std::string> folders;
    std::string path;
    std::string want;
  };
  // A folder matches a path it equals or that continues with a separator after it, so "/d/docs"
  // does not match "/d/docs2". A folder ending in '/' already has the separator, an empty folder
  // matches nothing, case matters only where paths do not fold case, and when several folders
  // match, the first one listed wins.
  const std::vector<Case> cases = {
      {{"/d/docs", "/d/docs2"}, "/d/docs2/x", "/d/docs2"},
      {{"/d/docs", "/d/docs2"}, "/d/docs/x", "/d/docs"},
      {{"/d/docs2", "/d/docs"}, "/d/docs2/x", "/d/docs2"},
      {{"/d/docs"}, "/d/docs", "/d/docs"},
      {{"/d/docs"}, "/d/docs2", ""},
      {{"/d/docs"}, "/d/Docs/x", kPathsFoldCase ? "/d/docs" : ""},
      {{"/d/"}, "/d/docs/x", "/d/"},
      {{"", "/d/docs"}, "/d/docs/x", "/d/docs"},
      {{"/d/a", "/d"}, "/d/a/x", "/d/a"},  // configuration order decides
  };
  for (const auto& c : cases) {
    config::Config conf;
    conf.SyncFolders.emplace();
    for (const auto& f : c.folders) conf.SyncFolders->push_back({f, "col", std::nullopt});
    // rootFolder needs no Start, so both callbacks are null.
    auto w = Watcher::New(nullptr, std::make_shared<config::SharedConfig>(conf), log, nullptr);
    EXPECT_EQ(w->rootFolder(c.path), c.want) << c.path;
  }
}

TEST_F(WatcherTest, AChangeInASiblingWithALongerNameTriggersOnlyThatSibling) {
  Mkdir("docs");
  Mkdir("docs2");
  auto w = Make({"docs", "docs2"});
  ASSERT_TRUE(w->Start(Context::Background()));
  Write(Path("docs2/x"));
  ASSERT_TRUE(triggers.WaitFor(1));
  std::this_thread::sleep_for(kQuiet / 2);
  // Only "docs2" fires, though "docs" is a prefix of its name.
  EXPECT_EQ(triggers.Folders(), std::vector<std::string>{Path("docs2")});
  w->Stop();
}

TEST_F(WatcherTest, UpdateFoldersReplacesWatchedTreesButNotTheMapping) {
  Mkdir("a");
  Mkdir("b");
  auto w = Make({"a", "b"});
  // Before Start there is nothing being watched, so the update succeeds and changes nothing.
  EXPECT_TRUE(w->UpdateFolders({}));  // before Start: nothing to do
  ASSERT_TRUE(w->Start(Context::Background()));
  // The tree of "a" stops being watched, "b" stays, and a missing folder is accepted without a
  // warning.
  ASSERT_TRUE(w->UpdateFolders({{Path("b"), "col", std::nullopt}, {Path("missing"), "col", std::nullopt}}));
  Write(Path("a/x"));  // no longer watched
  Write(Path("b/x"));
  ASSERT_TRUE(triggers.WaitFor(1));
  std::this_thread::sleep_for(kQuiet / 2);
  // Only "b" fires: the write to "a" is no longer seen.
  EXPECT_EQ(triggers.Folders(), std::vector<std::string>{Path("b")});
  EXPECT_TRUE(Warnings().empty());
  w->Stop();
}

TEST_F(WatcherTest, WatchLimitIsExplainedOnceAndTheRestStaysWatched) {
  Mkdir("a/1");
  Mkdir("a/2");
  Mkdir("a/3");
  Mkdir("b");
  auto w = Make({"a", "b"});
  w->SetWatchLimitForTesting(2);  // "a" and "a/1" fit
  auto limited = std::make_shared<testing::Recorder>();
  // Called with a folder's path when the watch limit stops its registration.
  w->SetWatchLimitCallback([limited](const std::string& folder) { limited->Add(folder); });
  ASSERT_TRUE(w->Start(Context::Background()));
  // Both "a" and "b" hit the limit, yet the callback runs only for the first.
  EXPECT_EQ(limited->Folders(), std::vector<std::string>{Path("a")}) << "told once, for the first folder";

  const auto warnings = Warnings();
  // Three warnings: the failure for "a" with the limit's text, one explanation naming the kernel
  // setting, and the failure for "b".
  ASSERT_EQ(warnings.size(), 3u);
  EXPECT_EQ(warnings[0],
            "[watcher] failed to watch " + Path("a") + ": " + std::string(Notifier::kWatchLimitText));
  EXPECT_NE(warnings[1].find("limit on watched directories is reached while watching " + Path("a")),
            std::string::npos);
  EXPECT_NE(warnings[1].find("fs.inotify.max_user_watches"), std::string::npos);
  EXPECT_EQ(warnings[2].rfind("[watcher] failed to watch " + Path("b") + ": ", 0), 0u);
  // Both folders count as watched even though "a" is partly watched and "b" could not be watched
  // at all.
  EXPECT_EQ(Count("[watcher] started watching 2 folder(s)"), 1);

  // New directories beyond the limit add no lines; what is watched still triggers.
  Mkdir("a/1/new");
  Mkdir("a/more");
  ASSERT_TRUE(triggers.WaitFor(1));
  // Failing to watch the new directories adds no warning lines.
  EXPECT_EQ(Warnings().size(), 3u);
  // "a/1" kept its watch, so a write in it still triggers.
  Write(Path("a/1/file"));
  ASSERT_TRUE(triggers.WaitFor(2));
  EXPECT_EQ(triggers.Folders(), (std::vector<std::string>(2, Path("a"))));
  w->Stop();
}

TEST_F(WatcherTest, LinksInsideTheTreeAreNotFollowed) {
  KIVREL_SKIP_WITHOUT_SYMLINKS();
  Mkdir("a");
  Mkdir("b");
  Mkdir("elsewhere");
  fs::create_directory_symlink(Path("elsewhere"), Path("a/link"));
  auto w = Make({"a", "b"});
  ASSERT_TRUE(w->Start(Context::Background()));
  // A change reached from "a" only through its link, paired with a sentinel in "b" to show events
  // were handled.
  Write(Path("elsewhere/x"));  // reachable from "a" only through the link
  Write(Path("b/sentinel"));
  ASSERT_TRUE(triggers.WaitFor(1));
  std::this_thread::sleep_for(kQuiet / 2);
  // Only the sentinel fired, so the link was not followed into "elsewhere".
  EXPECT_EQ(triggers.Folders(), std::vector<std::string>{Path("b")});
  w->Stop();
}

}  // namespace
}  // namespace kivrel::watcher

namespace kivrel::watcher {
namespace {

// A separate suite name over the same fixture.
class WatcherMendsTest : public WatcherTest {};

TEST_F(WatcherMendsTest, AChangeDuringARunFiresOnceAfterIt) {
  Mkdir("a");
  // Shared with the busy check, which reports a run in progress while this holds true.
  auto busy = std::make_shared<std::atomic<bool>>(true);
  config::Config c;
  c.SyncFolders = std::vector<config::SyncFolder>{{Path("a"), "col", std::nullopt}};
  cfg = std::make_shared<config::SharedConfig>(std::move(c));
  // The first argument is the busy check the Watcher consults before firing.
  auto w = Watcher::New([busy] { return busy->load(); }, cfg, log,
                        [rec = triggers_](const std::string& f) { rec->Add(f); });
  w->SetQuietPeriodForTesting(kQuiet);
  ASSERT_TRUE(w->Start(Context::Background()));
  Write(Path("a/x"));
  std::this_thread::sleep_for(kQuiet * 2);
  // After twice the quiet period nothing has fired, because the busy check still reports a run.
  EXPECT_TRUE(triggers.Got().empty());  // the run is still active
  // The change is kept pending rather than dropped.
  EXPECT_TRUE(Pending(*w, Path("a")));
  // Once the run ends, the pending change fires exactly once.
  busy->store(false);
  ASSERT_TRUE(triggers.WaitFor(1));
  std::this_thread::sleep_for(kQuiet / 2);
  EXPECT_EQ(triggers.Folders(), std::vector<std::string>{Path("a")});
  w->Stop();
}

TEST_F(WatcherMendsTest, AFolderDeletedAndMadeAgainIsWatchedAgain) {
#ifdef _WIN32
  // Windows ends the read of a deleted folder (access denied); Wine instead
  // keeps the folder, delete pending, while the read's handle is open.
  if (std::getenv("WINELOADER") != nullptr || std::getenv("WINEPREFIX") != nullptr)
    GTEST_SKIP() << "Wine reports nothing when a watched folder is deleted";
#endif
  Mkdir("a/sub");
  auto w = Make({"a"});
  ASSERT_TRUE(w->Start(Context::Background()));
  // Removes the watched folder itself along with its subtree.
  fs::remove_all(Path("a"));
  // One deadline covers both waits, so the whole sequence is bounded by kBound.
  const auto deadline = Clock::now() + kBound;
  while (Count("[watcher] " + Path("a") + " is gone; watching for it to return") == 0 &&
         Clock::now() < deadline)
    std::this_thread::sleep_for(10ms);
  // Recreating the folder should be noticed and the folder watched again.
  Mkdir("a");
  while (Count("[watcher] " + Path("a") + " is back; watching it again") == 0 && Clock::now() < deadline)
    std::this_thread::sleep_for(10ms);
  // The return is logged exactly once.
  ASSERT_EQ(Count("[watcher] " + Path("a") + " is back; watching it again"), 1);
  const size_t before = triggers.Got().size();
  // The folder's return is itself a change and triggers once.
  ASSERT_TRUE(triggers.WaitFor(before + 1));  // the return itself
  Write(Path("a/after"));
  // A write in the recreated folder triggers, so its watch is working.
  ASSERT_TRUE(triggers.WaitFor(before + 2));
  w->Stop();
}

TEST_F(WatcherMendsTest, ALinkedFolderIsWatched) {
  KIVREL_SKIP_WITHOUT_SYMLINKS();
  Mkdir("real/open");
  fs::create_directory_symlink(Path("real"), Path("link"));
  auto w = Make({"link"});
  ASSERT_TRUE(w->Start(Context::Background()));
  // A linked sync folder is followed with no warning.
  EXPECT_TRUE(Warnings().empty());
  Write(Path("real/open/x"));
  ASSERT_TRUE(triggers.WaitFor(1));
  // The trigger names the configured link path, not the target "real".
  EXPECT_EQ(triggers.Folders(), std::vector<std::string>{Path("link")});
  w->Stop();
}

TEST_F(WatcherMendsTest, UnreadableDirectoriesAreNamedInOneWarningAndTheRestIsWatched) {
  KIVREL_SKIP_WITHOUT_PERMISSION_BITS();
  Mkdir("a/open");
  Mkdir("a/closed1/inner");
  Mkdir("a/closed2");
  ::chmod(Path("a/closed1").c_str(), 0);
  ::chmod(Path("a/closed2").c_str(), 0);
  auto w = Make({"a"});
  Status started;
  // The directories must really be unreadable, so Start runs with the override of permission
  // checks dropped; false means it could not be dropped.
  ASSERT_TRUE(kivrel::testing::runWithoutDacOverride([&] { started = w->Start(Context::Background()); }))
      << "capabilities could not be dropped";
  ASSERT_TRUE(started);
  const auto warnings = Warnings();
  // One warning names both directories; "closed1/inner" is not listed, as the unreadable "closed1"
  // was never listed.
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0], "[watcher] cannot read 2 directories in " + Path("a") +
                             ", changes there go unnoticed: " + Path("a/closed1") + ", " + Path("a/closed2"));
  Write(Path("a/open/x"));
  // The readable part of the tree is still watched.
  ASSERT_TRUE(triggers.WaitFor(1));
  w->Stop();
}

TEST_F(WatcherMendsTest, AnOverflowedEventQueueTriggersEveryFolder) {
  Mkdir("a");
  Mkdir("b");
  auto w = Make({"a", "b"});
  ASSERT_TRUE(w->Start(Context::Background()));
  // After an overflow the watcher cannot tell which folders changed, so each configured folder
  // triggers.
  w->InjectOverflowForTesting();
  ASSERT_TRUE(triggers.WaitFor(2));
  auto folders = triggers.Folders();
  std::sort(folders.begin(), folders.end());
  EXPECT_EQ(folders, (std::vector<std::string>{Path("a"), Path("b")}));
  w->Stop();
}

// Excluded subtrees are never registered: with room for two watches, "a"
// and "a/keep" fit only because "a/archive" and "a/deep/tmp" are left out.
TEST_F(WatcherTest, ExcludedSubtreesAreNotRegisteredAndTheirChangesNeverTrigger) {
  Mkdir("a/archive/old");
  Mkdir("a/deep/tmp");
  Mkdir("a/keep");
  Write(Path("a/.kivrelignore"), "deep/\n");
  config::Config c;
  c.IgnorePatterns = {"archive/"};
  c.SyncFolders = std::vector<config::SyncFolder>{{Path("a"), "col", std::nullopt, {"**/tmp/"}}};
  cfg = std::make_shared<config::SharedConfig>(std::move(c));
  auto w = Watcher::New(nullptr, cfg, log, [rec = triggers_](const std::string& f) { rec->Add(f); });
  w->SetQuietPeriodForTesting(kQuiet);
  // Only two watches: more registrations would hit the limit and warn.
  w->SetWatchLimitForTesting(2);
  ASSERT_TRUE(w->Start(Context::Background()));
  // No warning shows that the excluded directories took none of the two watches.
  EXPECT_TRUE(Warnings().empty()) << Warnings().front();

  // Changes below excluded folders and to lock files do not trigger; the
  // first change that counts does, once.
  Write(Path("a/archive/old/x.pdf"));
  // A "~$" name is a lock file, and its creation does not count as a change.
  Write(Path("a/~$report.docx"));
  Mkdir("a/keep/tmp");
  // Twice the quiet period gives any trigger from the three changes above time to fire.
  std::this_thread::sleep_for(kQuiet * 2);
  EXPECT_TRUE(triggers.Got().empty());
  // The first change that counts fires one trigger for "a".
  Write(Path("a/keep/report.docx"));
  ASSERT_TRUE(triggers.WaitFor(1));
  std::this_thread::sleep_for(kQuiet / 2);
  EXPECT_EQ(triggers.Folders(), std::vector<std::string>{Path("a")});
  w->Stop();
}

TEST_F(WatcherTest, AnIgnoreFileThatCannotBeUsedIsReportedAndChangesStillTrigger) {
  Mkdir("a/.kivrelignore");  // a folder where the file should be
  auto w = Make({"a"});
  ASSERT_TRUE(w->Start(Context::Background()));
  Write(Path("a/report.docx"));
  // The unusable ignore file does not stop triggers.
  ASSERT_TRUE(triggers.WaitFor(1));
  EXPECT_EQ(triggers.Folders(), std::vector<std::string>{Path("a")});
  const auto warnings = Warnings();
  ASSERT_FALSE(warnings.empty());
  // The warning begins with the folder and the reason, and the detail follows.
  EXPECT_EQ(warnings[0].rfind("[watcher] " + Path("a") + ": the folder's ignore file cannot be used: ", 0),
            0u)
      << warnings[0];
  w->Stop();
}

}  // namespace
}  // namespace kivrel::watcher

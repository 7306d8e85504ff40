// Closing the window while a run goes on: the user is asked, and each answer
// does what it says: the run goes on out of sight, the program ends with the
// run, or the run is stopped (what it uploaded recorded) and the program ends.
#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "app_fixture.h"

namespace kivrel::app::testing {
namespace {

class CloseTest : public AppTest {
 protected:
  // A run of `files` files, one upload at a time, the first held by the server.
  void StartHeldRun(int files) {
    std::vector<std::string> names;
    for (int i = 0; i < files; ++i) names.push_back("f" + std::to_string(i) + ".txt");
    json conf = configured("manual", {folder(makeFolder("docs", names))});
    conf["parallelUploads"] = 1;
    writeConfig(conf);
    server->AddFault(kivrel::testing::Fault::HeldUpload());
    start();
    ASSERT_TRUE(app->StartSync());
    ASSERT_TRUE(server->WaitForHeld(1));
    shell->Clear();
  }

  // Polls: the shell's calls come from the run's thread and from a thread
  // of the App's own.
  static bool eventually(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!condition() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return condition();
  }
  bool quitCalled() const {
    auto calls = shell->Calls();
    return std::find(calls.begin(), calls.end(), "quit") != calls.end();
  }
  bool waitForQuit() const {
    return eventually([this] { return quitCalled(); });
  }
};

TEST_F(CloseTest, KeepSyncingGoesToTheBackgroundAndQuitWhenDoneWaitsForTheRun) {
  ASSERT_NO_FATAL_FAILURE(StartHeldRun(3));
  EXPECT_TRUE(app->beforeClose());
  ASSERT_TRUE(shell->AnswerClose(CloseChoice::KeepSyncing));
  EXPECT_EQ(shell->Calls(), (std::vector<std::string>{"ask-close", "background:tell"}));

  // Closed once more: asked again, the run still going.
  shell->Clear();
  EXPECT_TRUE(app->beforeClose());
  ASSERT_TRUE(shell->AnswerClose(CloseChoice::QuitWhenDone));
  EXPECT_EQ(shell->Calls(), (std::vector<std::string>{"ask-close", "background"}));
  EXPECT_FALSE(quitCalled());

  server->ReleaseHeld();
  EXPECT_EQ(waitForEnd().name, "sync:complete");
  EXPECT_EQ(server->Files().size(), 3u) << "the run was cut short";
  EXPECT_TRUE(waitForQuit()) << ::testing::PrintToString(shell->Calls());
}

TEST_F(CloseTest, QuitNowStopsTheRunRecordsWhatWentAndQuits) {
  ASSERT_NO_FATAL_FAILURE(StartHeldRun(5));
  EXPECT_TRUE(app->beforeClose());
  ASSERT_TRUE(shell->AnswerClose(CloseChoice::QuitNow));
  EXPECT_FALSE(quitCalled()) << "quit before the run ended";
  // The upload out when the user quit gets its answer and is recorded.
  server->ReleaseHeld();
  EXPECT_EQ(waitForEnd().name, "sync:cancelled");
  EXPECT_TRUE(waitForQuit()) << ::testing::PrintToString(shell->Calls());
  EXPECT_EQ(shell->Calls().front(), "ask-close");
  EXPECT_EQ(shell->Calls()[1], "hide");
  EXPECT_EQ(server->Files().size(), 1u);
  EXPECT_FALSE(app->beforeClose()) << "quitting: the close goes through";
}

// The run ended while the question was open: quitting with it quits at once.
TEST_F(CloseTest, QuitWhenDoneAfterTheRunEndedQuitsAtOnce) {
  ASSERT_NO_FATAL_FAILURE(StartHeldRun(1));
  EXPECT_TRUE(app->beforeClose());
  server->ReleaseHeld();
  ASSERT_EQ(waitForEnd().name, "sync:complete");
  ASSERT_TRUE(shell->AnswerClose(CloseChoice::QuitWhenDone));
  EXPECT_TRUE(quitCalled()) << ::testing::PrintToString(shell->Calls());
}

// The tray's tooltip: the share done as the page's bar shows it and the time
// left while syncing, then the problems the run left.
TEST_F(CloseTest, TrayStatusFollowsTheRun) {
  ASSERT_NO_FATAL_FAILURE(StartHeldRun(2));
  // The held file's bytes are out, its answer not: done is between the two.
  ASSERT_TRUE(eventually([&] {
    auto now = shell->TrayStatus();
    return now && now->state == "syncing" && now->percent > 0;
  })) << shell->TrayStatus().value_or(TrayStatus{}).percent;
  EXPECT_LT(shell->TrayStatus()->percent, 100);
  server->FailNextUploads(1);
  server->ReleaseHeld();
  ASSERT_EQ(waitForEnd().name, "sync:error");
  auto ended = shell->TrayStatus();
  ASSERT_TRUE(ended.has_value());
  EXPECT_EQ(ended->state, "error");
  EXPECT_EQ(ended->problems, 1);
}

}  // namespace
}  // namespace kivrel::app::testing

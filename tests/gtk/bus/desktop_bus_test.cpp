// The desktop program's tray icon and notifications on a private session bus,
// each test with its own Xvfb, bus and fake document server: the item
// registers with a fake watcher and its menu acts and follows runs, pauses
// and the page's language; a run with errors gives one notification, whose
// click shows the window on the Folders section; and without either service
// nothing breaks.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "desktop_harness.h"
#include "fake_server/fake_server.h"
#include "session_bus.h"

namespace {

using namespace kivrel::testing;

class DesktopBusTest : public DesktopTest {
 protected:
  void SetUp() override {
    DesktopTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    fs::create_directories(home_ / "bus");
    if (!bus_.Start(home_ / "bus")) GTEST_SKIP() << "dbus-daemon is not available";
    extraEnv_ = {"DBUS_SESSION_BUS_ADDRESS=" + bus_.address(), "GSETTINGS_BACKEND=memory"};
    server_ = std::make_unique<FakeServer>();
    folder_ = home_ / "docs";
    fs::create_directories(folder_);
    std::ofstream(folder_ / "a.txt") << "first";
  }
  // Puts the chosen fakes on the bus.
  void Serve(bool notifications, bool watcher) {
    services_ = std::make_unique<DesktopServices>(bus_.address(), notifications, watcher);
    ASSERT_TRUE(services_->ok());
  }

  void TearDown() override {
    DesktopTest::TearDown();
    services_.reset();
    server_.reset();
  }

  // A folder on the fake server, synced on a schedule far away: runs start
  // only when the test starts them, and closing hides the window.
  void WriteSyncConfig() {
    WriteConfigText(R"({"serverUrl":")" + server_->BaseURL() + R"(","apiKey":"test-key","syncFolders":[)" +
                    R"({"folderPath":")" + folder_.string() + R"(","collectionId":"col-1"}],)" +
                    R"("syncMode":"scheduled","syncInterval":600})");
  }

  // Scheduled far away, one upload at a time, the first one held by the
  // server until the test lets it go: a run that goes on while the test
  // closes the window.
  void WriteHeldRunConfig(int files) {
    for (int i = 1; i < files; ++i) std::ofstream(folder_ / ("more" + std::to_string(i) + ".txt")) << i;
    WriteConfigText(R"({"serverUrl":")" + server_->BaseURL() + R"(","apiKey":"test-key","syncFolders":[)" +
                    R"({"folderPath":")" + folder_.string() + R"(","collectionId":"col-1"}],)" +
                    R"("syncMode":"scheduled","syncInterval":600,"parallelUploads":1})");
  }
  void StartHeldRun() {
    server_->AddFault(Fault::HeldUpload());
    ASSERT_NE(CallFromPage("StartSync").find(" ok "), std::string::npos);
    ASSERT_TRUE(server_->WaitForHeld(1));
  }
  // Closes the window during the run; the question shows as a window of its own.
  void CloseAndAnswer(const std::string& answer) {
    size_t from = program->LineCount();
    display_->SendClose(MainWindow());
    ASSERT_TRUE(program->WaitLine("kivrel-trace close-asked", from)) << program->AllLines();
    EXPECT_TRUE(WaitUntil([&] {
      for (unsigned long w : display_->FindWindows("Sync in progress"))
        if (display_->Viewable(w)) return true;
      return false;
    })) << "no question on screen";
    program->Send("close-answer " + answer);
    ASSERT_TRUE(program->WaitLine("kivrel-trace close-answered", from)) << program->AllLines();
  }
  std::vector<std::string> Summaries() {
    std::vector<std::string> out;
    for (const auto& n : services_->Notifications()) out.push_back(n.summary);
    return out;
  }

  // Starts a run from the page that fails on one upload.
  void StartFailingRun(const std::string& name) {
    std::ofstream(folder_ / name) << "more";
    server_->FailNextUploads(1);
    ASSERT_NE(CallFromPage("StartSync").find(" ok "), std::string::npos);
  }

  std::vector<std::string> Labels() {
    std::vector<std::string> labels;
    for (const auto& e : services_->Menu()) labels.push_back(e.label);
    return labels;
  }
  std::optional<MenuEntry> Entry(const std::string& label) {
    for (const auto& e : services_->Menu())
      if (e.label == label) return e;
    return std::nullopt;
  }
  bool Pick(const std::string& label) {
    auto entry = Entry(label);
    return entry && services_->ClickMenu(entry->id);
  }

  SessionBus bus_;
  std::unique_ptr<DesktopServices> services_;
  std::unique_ptr<FakeServer> server_;
  fs::path folder_;
};

TEST_F(DesktopBusTest, TrayItemFollowsRunsPausesAndThePageLanguage) {
  ASSERT_NO_FATAL_FAILURE(Serve(true, true));
  WriteSyncConfig();
  ASSERT_NO_FATAL_FAILURE(Launch());
  ASSERT_TRUE(WaitUntil([&] { return services_->Item().has_value(); })) << "no item registered\n"
                                                                        << program->AllLines();
  const std::vector<std::string> english = {"Show Window", "Sync Now", "Pause Syncing",
                                            "Quit Vorminthal Kivrel"};
  ASSERT_TRUE(WaitUntil([&] { return Labels() == english; })) << ::testing::PrintToString(Labels());
  EXPECT_EQ(services_->ItemProperty("IconName"), "vorminthal-kivrel");

  // "Sync Now" runs a sync; one that succeeds notifies nobody.
  program->Send("listen sync:complete");
  program->Send("listen sync:paused");
  size_t from = program->LineCount();
  ASSERT_TRUE(Pick("Sync Now"));
  ASSERT_TRUE(program->WaitLine("event sync:complete", from)) << program->AllLines();
  EXPECT_EQ(server_->Files().size(), 1u);
  EXPECT_TRUE(WaitUntil([&] { return services_->ItemProperty("IconName") == "vorminthal-kivrel"; }));

  // A run with an error: the icon says so and one notification tells why.
  ASSERT_NO_FATAL_FAILURE(StartFailingRun("b.txt"));
  ASSERT_TRUE(WaitUntil([&] { return !services_->Notifications().empty(); })) << program->AllLines();
  auto notes = services_->Notifications();
  ASSERT_EQ(notes.size(), 1u) << "the successful run notified too";
  // Nothing got through, so the run failed; the body is the first reason.
  EXPECT_EQ(notes[0].summary, "Sync failed");
  EXPECT_EQ(notes[0].body, "failed to upload: API error (500): upload failed");
  EXPECT_TRUE(WaitUntil([&] { return services_->ItemProperty("IconName") == "dialog-error"; }));

  // Pause from the tray: the page hears of it, the entry turns to Resume and
  // "Sync Now" is no longer offered; Resume undoes all of it.
  from = program->LineCount();
  ASSERT_TRUE(Pick("Pause Syncing"));
  ASSERT_TRUE(program->WaitLine("event sync:paused {\"paused\":true}", from)) << program->AllLines();
  EXPECT_TRUE(WaitUntil([&] {
    auto sync = Entry("Sync Now");
    return Entry("Resume Syncing") && sync && !sync->enabled;
  })) << ::testing::PrintToString(Labels());
  EXPECT_TRUE(WaitUntil([&] { return services_->ItemProperty("IconName") == "media-playback-pause"; }));
  EXPECT_NE(CallFromPage("GetConfig").find("\"paused\":true"), std::string::npos);

  from = program->LineCount();
  ASSERT_TRUE(Pick("Resume Syncing"));
  ASSERT_TRUE(program->WaitLine("event sync:paused {\"paused\":false}", from)) << program->AllLines();
  EXPECT_TRUE(WaitUntil([&] {
    auto sync = Entry("Sync Now");
    return Entry("Pause Syncing") && sync && sync->enabled;
  })) << ::testing::PrintToString(Labels());

  // The menu speaks the language the user picks in the page.
  ASSERT_TRUE(Click("Language"));
  ASSERT_TRUE(WaitUntil([&] { return Click("Deutsch"); }));
  ASSERT_TRUE(program->WaitLine("kivrel-trace language de")) << program->AllLines();
  const std::vector<std::string> german = {"Fenster anzeigen", "Jetzt synchronisieren",
                                           "Synchronisierung pausieren", "Vorminthal Kivrel beenden"};
  EXPECT_TRUE(WaitUntil([&] { return Labels() == german; })) << ::testing::PrintToString(Labels());

  // So do notifications; the server's error text stays as it came. The
  // earlier file goes through this time, the new one fails.
  ASSERT_NO_FATAL_FAILURE(StartFailingRun("c.txt"));
  ASSERT_TRUE(WaitUntil([&] { return services_->Notifications().size() == 2; })) << program->AllLines();
  const NotifyCall germanNote = services_->Notifications()[1];
  EXPECT_EQ(germanNote.summary, "1 von 2 Dateien konnte nicht hochgeladen werden");
  EXPECT_EQ(germanNote.body, "failed to upload: API error (500): upload failed");
  EXPECT_EQ(germanNote.actions, (std::vector<std::string>{"default", "Anzeigen"}));
}

TEST_F(DesktopBusTest, ClickingTheNotificationShowsTheWindowOnFolders) {
  ASSERT_NO_FATAL_FAILURE(Serve(true, true));
  WriteSyncConfig();
  ASSERT_NO_FATAL_FAILURE(Launch());
  ASSERT_TRUE(WaitUntil([&] { return services_->Item().has_value(); })) << program->AllLines();
  ASSERT_TRUE(WaitUntil([&] { return PageText().find("Synced Folders") != std::string::npos; }));
  ASSERT_TRUE(Click("Logs"));
  ASSERT_TRUE(WaitUntil([&] { return PageText().find("Synced Folders") == std::string::npos; }));

  ASSERT_NO_FATAL_FAILURE(StartFailingRun("b.txt"));
  ASSERT_TRUE(WaitUntil([&] { return !services_->Notifications().empty(); })) << program->AllLines();
  NotifyCall note = services_->Notifications()[0];
  ASSERT_GE(note.actions.size(), 2u);
  EXPECT_EQ(note.actions[0], "default");

  // Hidden, as after closing in a background mode with a tray.
  unsigned long w = MainWindow();
  display_->SendClose(w);
  ASSERT_TRUE(WaitUntil([&] { return !display_->Viewable(w); })) << program->AllLines();

  services_->InvokeAction(note.id, "default");
  ASSERT_TRUE(program->WaitLine("kivrel-trace show-section folders")) << program->AllLines();
  EXPECT_TRUE(WaitUntil([&] { return display_->Viewable(w); })) << "the window stayed hidden";
  EXPECT_TRUE(WaitUntil([&] { return PageText().find("Synced Folders") != std::string::npos; }))
      << PageText();
}

// Notifying successful runs too is the user's choice, made in Settings.
TEST_F(DesktopBusTest, SettingsTurnOnNotificationsForSuccessfulRuns) {
  ASSERT_NO_FATAL_FAILURE(Serve(true, false));
  WriteSyncConfig();
  ASSERT_NO_FATAL_FAILURE(Launch());
  ASSERT_TRUE(WaitUntil([&] { return PageText().find("Synced Folders") != std::string::npos; }));
  program->Send("listen sync:complete");
  size_t from = program->LineCount();
  ASSERT_NE(CallFromPage("StartSync").find(" ok "), std::string::npos);
  ASSERT_TRUE(program->WaitLine("event sync:complete", from)) << program->AllLines();

  ASSERT_TRUE(Click("Settings"));
  ASSERT_TRUE(WaitUntil([&] { return Click("Also notify me when a sync succeeds"); })) << PageText();
  ASSERT_TRUE(Click("Save"));
  ASSERT_TRUE(WaitUntil([&] {
    return CallFromPage("GetConfig").find("\"notifyOnSuccess\":true") != std::string::npos;
  })) << program->AllLines();
  EXPECT_TRUE(services_->Notifications().empty()) << "the first run notified";

  ASSERT_NE(CallFromPage("StartSync").find(" ok "), std::string::npos);
  ASSERT_TRUE(WaitUntil([&] { return !services_->Notifications().empty(); })) << program->AllLines();
  EXPECT_EQ(services_->Notifications()[0].summary, "Sync complete");
  EXPECT_EQ(services_->Notifications()[0].body, "Your folders are up to date.");
}

// Keep syncing: the window goes to the tray and, the first time ever, a
// notification says how to get back; the tooltip follows the run.
TEST_F(DesktopBusTest, ClosingDuringARunAsksAndKeepSyncingGoesToTheTray) {
  ASSERT_NO_FATAL_FAILURE(Serve(true, true));
  WriteHeldRunConfig(3);
  ASSERT_NO_FATAL_FAILURE(Launch());
  ASSERT_TRUE(WaitUntil([&] { return services_->Item().has_value(); })) << program->AllLines();
  EXPECT_TRUE(WaitUntil([&] { return services_->ItemProperty("Title") == "Vorminthal Kivrel: Up to date"; }))
      << services_->ItemProperty("Title");
  program->Send("listen sync:complete");
  ASSERT_NO_FATAL_FAILURE(StartHeldRun());
  EXPECT_TRUE(WaitUntil([&] {
    return services_->ItemProperty("Title").starts_with("Vorminthal Kivrel: Syncing");
  })) << services_->ItemProperty("Title");

  unsigned long w = MainWindow();
  size_t from = program->LineCount();
  ASSERT_NO_FATAL_FAILURE(CloseAndAnswer("keep"));
  ASSERT_TRUE(program->WaitLine("kivrel-trace background hidden", from)) << program->AllLines();
  EXPECT_TRUE(WaitUntil([&] { return !display_->Viewable(w); })) << "the window stayed visible";
  ASSERT_TRUE(WaitUntil([&] { return services_->Notifications().size() == 1; })) << program->AllLines();
  EXPECT_EQ(services_->Notifications()[0].summary, "Vorminthal Kivrel is still running");
  EXPECT_EQ(services_->Notifications()[0].body,
            "It keeps syncing in the background. To open or quit it, use its icon in the tray.");

  server_->ReleaseHeld();
  ASSERT_TRUE(program->WaitLine("event sync:complete", from)) << program->AllLines();
  EXPECT_EQ(server_->Files().size(), 3u);
  EXPECT_TRUE(WaitUntil([&] { return services_->ItemProperty("Title") == "Vorminthal Kivrel: Up to date"; }))
      << services_->ItemProperty("Title");
  EXPECT_FALSE(program->Wait(std::chrono::milliseconds(500)).has_value()) << "the program ended";

  // Back from the tray and closed again, with no run: hidden without a word.
  ASSERT_TRUE(Pick("Show Window"));
  ASSERT_TRUE(WaitUntil([&] { return display_->Viewable(w); })) << "the window did not come back";
  from = program->LineCount();
  display_->SendClose(w);
  ASSERT_TRUE(program->WaitLine("kivrel-trace background hidden", from)) << program->AllLines();
  // Nor after a new start: the user was told once.
  program->Send("call 99 QuitApp []");
  ASSERT_TRUE(program->Wait().has_value());
  ASSERT_NO_FATAL_FAILURE(Launch());
  ASSERT_TRUE(WaitUntil([&] { return services_->Item().has_value(); }));
  from = program->LineCount();
  display_->SendClose(MainWindow());
  ASSERT_TRUE(program->WaitLine("kivrel-trace background hidden", from)) << program->AllLines();
  // A round trip through the UI thread: whatever the close sent is out.
  EXPECT_NE(CallFromPage("GetSyncStatus").find(" ok "), std::string::npos);
  EXPECT_EQ(Summaries(), std::vector<std::string>{"Vorminthal Kivrel is still running"});
}

// Quit when this sync ends: the program ends with the run, every file sent;
// quit now: the run stops, the upload out is recorded, the program ends.
// Without a tray host the window is minimised, never hidden.
TEST_F(DesktopBusTest, QuittingWithTheRunOrAtOnceEndsTheProgram) {
  ASSERT_NO_FATAL_FAILURE(Serve(true, false));
  WriteHeldRunConfig(3);
  ASSERT_NO_FATAL_FAILURE(Launch());
  ASSERT_NO_FATAL_FAILURE(StartHeldRun());
  size_t from = program->LineCount();
  ASSERT_NO_FATAL_FAILURE(CloseAndAnswer("when-done"));
  ASSERT_TRUE(program->WaitLine("kivrel-trace background minimised", from)) << program->AllLines();
  EXPECT_TRUE(display_->Viewable(MainWindow())) << "hidden with no tray to bring it back";
  EXPECT_FALSE(program->Wait(std::chrono::milliseconds(500)).has_value()) << "quit before the run ended";
  server_->ReleaseHeld();
  auto status = program->Wait();
  ASSERT_TRUE(status.has_value()) << "the program did not end with the run\n" << program->AllLines();
  EXPECT_EQ(*status, 0);
  EXPECT_EQ(server_->Files().size(), 3u);

  for (int i = 0; i < 3; ++i) std::ofstream(folder_ / ("late" + std::to_string(i) + ".txt")) << i;
  ASSERT_NO_FATAL_FAILURE(Launch());
  ASSERT_NO_FATAL_FAILURE(StartHeldRun());
  const unsigned long window = MainWindow();
  ASSERT_NO_FATAL_FAILURE(CloseAndAnswer("now"));
  // The answer is acted on off the UI thread; the window goes only after the run was told to stop.
  ASSERT_TRUE(WaitUntil([&] { return !display_->Viewable(window); })) << program->AllLines();
  server_->ReleaseHeld();
  status = program->Wait();
  ASSERT_TRUE(status.has_value()) << "quit now did not end the program\n" << program->AllLines();
  EXPECT_EQ(*status, 0);
  EXPECT_EQ(server_->Files().size(), 4u) << "only the upload out when the user quit";
  std::ifstream log(home_ / "stdout.txt");
  const std::string mirrored((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
  EXPECT_NE(mirrored.find("Sync cancelled by user"), std::string::npos) << mirrored;
  EXPECT_TRUE(Summaries().empty()) << "quitting needs no word";
}

// With no tray host, closing minimises the window and the notification says
// how to get back and how to quit.
TEST_F(DesktopBusTest, WithoutATrayHostClosingMinimisesAndSaysHowToGetBack) {
  ASSERT_NO_FATAL_FAILURE(Serve(true, false));
  WriteSyncConfig();
  ASSERT_NO_FATAL_FAILURE(Launch());
  ASSERT_NE(CallFromPage("GetConfig").find("\"syncMode\":\"scheduled\""), std::string::npos);
  unsigned long w = MainWindow();
  display_->SendClose(w);
  ASSERT_TRUE(program->WaitLine("kivrel-trace background minimised")) << program->AllLines();
  EXPECT_TRUE(display_->Viewable(w));
  ASSERT_TRUE(WaitUntil([&] { return !services_->Notifications().empty(); })) << program->AllLines();
  EXPECT_EQ(services_->Notifications()[0].summary, "Vorminthal Kivrel is still running");
  EXPECT_EQ(services_->Notifications()[0].body,
            "Its window is minimised and syncing goes on. Open it from the window list or by starting it "
            "again; quit it from its Window menu.");
  EXPECT_FALSE(program->Wait(std::chrono::milliseconds(500)).has_value()) << "the program ended";
}

// Started at login: minimised until the tray shows the item, then only there.
TEST_F(DesktopBusTest, StartedHiddenTheWindowWaitsInTheTray) {
  ASSERT_NO_FATAL_FAILURE(Serve(false, true));
  WriteSyncConfig();
  ASSERT_NO_FATAL_FAILURE(LaunchWith({"--hidden"}));
  ASSERT_TRUE(program->WaitLine("kivrel-trace background hidden")) << program->AllLines();
  EXPECT_TRUE(services_->Item().has_value());
  EXPECT_TRUE(WaitUntil([&] { return MainWindow() != 0 && !display_->Viewable(MainWindow()); }));
  ASSERT_TRUE(Pick("Show Window"));
  EXPECT_TRUE(WaitUntil([&] { return display_->Viewable(MainWindow()); })) << "the window did not come back";
}

TEST_F(DesktopBusTest, WithoutTrayHostOrNotificationServiceNothingBreaks) {
  ASSERT_NO_FATAL_FAILURE(Serve(false, false));
  WriteSyncConfig();
  ASSERT_NO_FATAL_FAILURE(Launch());
  ASSERT_NO_FATAL_FAILURE(StartFailingRun("b.txt"));
  ASSERT_TRUE(program->WaitLine("kivrel-trace notification failed 1 of 2 files could not be uploaded"))
      << program->AllLines();
  EXPECT_NE(CallFromPage("PauseSync").find(" ok "), std::string::npos);
  EXPECT_NE(CallFromPage("ResumeSync").find(" ok "), std::string::npos);
  EXPECT_NE(CallFromPage("GetSyncStatus").find(" ok "), std::string::npos);
  EXPECT_FALSE(services_->Item().has_value());

  program->Send("call 99 QuitApp []");
  auto status = program->Wait();
  ASSERT_TRUE(status.has_value()) << "QuitApp did not end the program";
  EXPECT_EQ(*status, 0);
}

}  // namespace

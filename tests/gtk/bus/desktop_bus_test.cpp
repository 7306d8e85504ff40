// The desktop program's tray icon and notifications on a private session bus,
// each test with its own Xvfb, bus and fake document server: the item
// registers with a fake watcher and its menu acts and follows runs, pauses
// and the page's language; a run with errors gives one notification, whose
// click shows the window on the Folders section; and without either service
// nothing breaks.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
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
  EXPECT_EQ(notes[0].summary, "Sync failed");
  EXPECT_EQ(notes[0].body, "sync completed with 1 errors");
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

  // So do notifications; the server's error text stays as it came.
  ASSERT_NO_FATAL_FAILURE(StartFailingRun("c.txt"));
  ASSERT_TRUE(WaitUntil([&] { return services_->Notifications().size() == 2; })) << program->AllLines();
  const NotifyCall germanNote = services_->Notifications()[1];
  EXPECT_EQ(germanNote.summary, "Synchronisierung fehlgeschlagen");
  EXPECT_EQ(germanNote.body, "sync completed with 1 errors");
  EXPECT_EQ(germanNote.actions, (std::vector<std::string>{"default", "Anzeigen"}));
}

TEST_F(DesktopBusTest, ClickingTheNotificationShowsTheWindowOnFolders) {
  ASSERT_NO_FATAL_FAILURE(Serve(true, false));
  WriteSyncConfig();
  ASSERT_NO_FATAL_FAILURE(Launch());
  ASSERT_TRUE(WaitUntil([&] { return PageText().find("Synced Folders") != std::string::npos; }));
  ASSERT_TRUE(Click("Logs"));
  ASSERT_TRUE(WaitUntil([&] { return PageText().find("Synced Folders") == std::string::npos; }));

  ASSERT_NO_FATAL_FAILURE(StartFailingRun("b.txt"));
  ASSERT_TRUE(WaitUntil([&] { return !services_->Notifications().empty(); })) << program->AllLines();
  NotifyCall note = services_->Notifications()[0];
  ASSERT_GE(note.actions.size(), 2u);
  EXPECT_EQ(note.actions[0], "default");

  // Hidden, as after closing in a background mode.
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

TEST_F(DesktopBusTest, WithoutTrayHostOrNotificationServiceNothingBreaks) {
  ASSERT_NO_FATAL_FAILURE(Serve(false, false));
  WriteSyncConfig();
  ASSERT_NO_FATAL_FAILURE(Launch());
  ASSERT_NO_FATAL_FAILURE(StartFailingRun("b.txt"));
  ASSERT_TRUE(program->WaitLine("kivrel-trace notification failed Sync failed")) << program->AllLines();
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

// The desktop program under Xvfb: its window, the page and the bridge, the
// single instance, closing and quitting. Each test starts its own X server
// and its own program with fresh per-user directories.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "desktop_harness.h"
#include "shell/instance/profile_lock.h"
#include "support/temp_dir.h"

namespace {

using namespace kivrel::testing;

TEST_F(DesktopTest, WindowPageAndBridgeRoundTrip) {
  ASSERT_NO_FATAL_FAILURE(Launch());
  unsigned long w = MainWindow();
  int width = 0, height = 0;
  ASSERT_TRUE(display_->Size(w, width, height));
  EXPECT_EQ(width, 1024);
  EXPECT_EQ(height, 768);
  EXPECT_EQ(MainWindowCount(), 1u);

  // GetConfig through window.kivrel, the message handler, the bridge and back.
  std::string reply = CallFromPage("GetConfig");
  EXPECT_NE(reply.find(" ok "), std::string::npos) << reply;
  EXPECT_NE(reply.find("\"syncMode\":\"manual\""), std::string::npos) << reply;
  // Errors reject the call with the error's text.
  reply = CallFromPage("NoSuchMethod");
  EXPECT_NE(reply.find(" error \""), std::string::npos) << reply;
  reply = CallFromPage("StartFolderSync", "[42]");
  EXPECT_NE(reply.find(" error \""), std::string::npos) << reply;
  // The desktop binds OpenFolder; a path that is no configured folder never reaches the file manager.
  reply = CallFromPage("OpenFolder", "[\"/etc\"]");
  EXPECT_NE(reply.find(" error \"not a configured folder: /etc\""), std::string::npos) << reply;
  EXPECT_NE(CallFromPage("IsDesktop").find(" ok true"), std::string::npos);

  // Events from one sender reach the page's subscribers once each, in order.
  program->Send("listen test:order");
  size_t from = program->LineCount();
  program->Send("emit test:order 50");
  ASSERT_TRUE(program->WaitLine("event test:order {\"n\":49}", from)) << program->AllLines();
  std::vector<int> seen;
  std::string all = program->AllLines();
  for (size_t pos = 0; (pos = all.find("event test:order {\"n\":", pos)) != std::string::npos; ++pos) {
    seen.push_back(std::atoi(all.c_str() + pos + 22));
  }
  std::vector<int> want(50);
  for (int i = 0; i < 50; ++i) want[static_cast<size_t>(i)] = i;
  EXPECT_EQ(seen, want);

  // The page's own GetConfig came back: it left its loading screen.
  std::string text;
  EXPECT_TRUE(WaitUntil([&] {
    text = PageText();
    return !text.empty() && text.find("Loading...") == std::string::npos;
  })) << text;

  // The page painted: a screenshot with more than the background in it.
  ASSERT_TRUE(program->WaitLine("kivrel-trace first-paint"));
  size_t colours = 0;
  EXPECT_TRUE(WaitUntil([&] { return (colours = display_->DistinctColours(w)) > 8; }))
      << "the window shows " << colours << " colours";
}

// The sections after the first screen and the German table are chunks the
// page fetches from the program's own scheme when first shown.
TEST_F(DesktopTest, LaterSectionsAndTheSecondLanguageLoadOnFirstUse) {
  fs::create_directories(home_ / "docs");
  WriteConfigText(R"({"serverUrl":"http://127.0.0.1:9/tarnwick/rag/api","apiKey":"tw_key","syncFolders":[)"
                  R"({"folderPath":")" +
                  (home_ / "docs").string() +
                  R"(","collectionId":"c1"}],"syncMode":"manual","syncInterval":15})");
  ASSERT_NO_FATAL_FAILURE(Launch());
  auto shows = [&](const std::string& needle) {
    std::string text;
    bool found = WaitUntil([&] { return (text = PageText()).find(needle) != std::string::npos; });
    EXPECT_TRUE(found) << "no \"" << needle << "\" in: " << text;
    return found;
  };
  ASSERT_TRUE(shows("Synced Folders"));
  ASSERT_TRUE(Click("Logs"));
  EXPECT_TRUE(shows("Application Logs"));
  // Save log… lands in the download folder (the home folder without XDG user
  // directories). The button waits for the first log line.
  auto savedLog = [&] {
    for (const fs::path& dir : {home_, home_ / "Downloads"}) {
      std::error_code ec;
      for (const auto& e : fs::directory_iterator(dir, ec)) {
        std::string name = e.path().filename().string();
        if (name.starts_with("vorminthal-kivrel-log-") && name.ends_with(".txt") &&
            fs::file_size(e.path(), ec) > 0)
          return true;
      }
    }
    return false;
  };
  EXPECT_TRUE(WaitUntil([&] { return Click("Save log…") && WaitUntil(savedLog, 2s); })) << "no saved log";
  ASSERT_TRUE(Click("Settings"));
  EXPECT_TRUE(shows("Sync Mode"));
  ASSERT_TRUE(Click("Language"));
  ASSERT_TRUE(WaitUntil([&] { return Click("Deutsch"); }));
  EXPECT_TRUE(shows("Einstellungen"));
  EXPECT_TRUE(shows("Datei-Synchronisation"));
}

TEST_F(DesktopTest, SecondLaunchBringsTheWindowBack) {
  WriteConfig("watcher");
  ASSERT_NO_FATAL_FAILURE(Launch());
  unsigned long w = MainWindow();
  // Closing in "watcher" keeps the program going; with no tray to come back
  // from, the window is minimised rather than hidden.
  display_->SendClose(w);
  ASSERT_TRUE(program->WaitLine("kivrel-trace background minimised")) << program->AllLines();
  EXPECT_FALSE(program->Wait(2s).has_value()) << "the program ended";
  EXPECT_NE(CallFromPage("GetSyncStatus").find(" ok "), std::string::npos);

  ASSERT_NO_FATAL_FAILURE(SecondLaunch());
  EXPECT_TRUE(WaitUntil([&] { return display_->Viewable(w); })) << "the window did not come back";
  EXPECT_EQ(MainWindowCount(), 1u) << "a second window opened";

  // QuitApp from the page ends the program in a background mode too.
  program->Send("call 99 QuitApp []");
  auto status = program->Wait();
  ASSERT_TRUE(status.has_value()) << "QuitApp did not end the program";
  EXPECT_EQ(*status, 0);
}

// The Settings switch's calls write the session's login entry for this very
// program, started hidden; the program accepts that start.
TEST_F(DesktopTest, StartAtLoginWritesAnEntryThatStartsThisProgramHidden) {
  ASSERT_NO_FATAL_FAILURE(Launch());
  EXPECT_NE(CallFromPage("GetStartAtLogin").find(R"( ok {"available":true,"enabled":false})"),
            std::string::npos);
  EXPECT_NE(CallFromPage("SetStartAtLogin", "[true]").find(" ok "), std::string::npos);
  EXPECT_NE(CallFromPage("GetStartAtLogin").find(R"("enabled":true)"), std::string::npos);
  std::ifstream entry(home_ / "config/autostart/vorminthal-kivrel.desktop");
  std::string line, exec;
  while (std::getline(entry, line))
    if (line.starts_with("Exec=")) exec = line.substr(5);
  EXPECT_EQ(exec, "\"" + fs::canonical(program_).string() + "\" \"--hidden\"");

  program->Send("call 99 QuitApp []");
  ASSERT_TRUE(program->Wait().has_value());
  ASSERT_NO_FATAL_FAILURE(LaunchWith({"--hidden"}));
  EXPECT_NE(CallFromPage("SetStartAtLogin", "[false]").find(" ok "), std::string::npos);
  EXPECT_FALSE(fs::exists(home_ / "config/autostart/vorminthal-kivrel.desktop"));
}

TEST_F(DesktopTest, SelectFolderOpensTheChooserAndCancelGivesEmptyText) {
  ASSERT_NO_FATAL_FAILURE(Launch());
  size_t from = program->LineCount();
  program->Send("call 5 SelectFolder []");
  unsigned long chooser = 0;
  ASSERT_TRUE(WaitUntil([&] {
    for (unsigned long w : display_->FindWindows("Select folder to sync"))
      if (display_->Viewable(w)) chooser = w;
    return chooser != 0;
  })) << "no folder chooser";
  // The page's call waits for the user.
  EXPECT_FALSE(program->WaitLine("reply \"5\"", from, 1s));
  display_->SendClose(chooser);
  auto reply = program->WaitLine("reply \"5\"", from);
  ASSERT_TRUE(reply);
  EXPECT_NE(reply->find("reply \"5\" ok \"\""), std::string::npos) << *reply;
}

TEST_F(DesktopTest, CloseInManualModeEndsTheProgram) {
  WriteConfig("manual");
  ASSERT_NO_FATAL_FAILURE(Launch());
  // Wait for startup to have read the configuration before closing.
  ASSERT_NE(CallFromPage("GetConfig").find("\"syncMode\":\"manual\""), std::string::npos);
  display_->SendClose(MainWindow());
  auto status = program->Wait();
  ASSERT_TRUE(status.has_value()) << "closing did not end the program";
  EXPECT_EQ(*status, 0);
  // The lock is free again: a new start runs as the first instance.
  EXPECT_FALSE(fs::exists(home_ / "run" / "com.ostrevanne.Vorminthal.kivrel.sock"));
}

TEST_F(DesktopTest, CtrlQQuitsInABackgroundMode) {
  std::string xdotool = FindProgram("xdotool");
  if (xdotool.empty()) GTEST_SKIP() << "xdotool is not installed";
  WriteConfig("scheduled");
  ASSERT_NO_FATAL_FAILURE(Launch());
  std::string id = std::to_string(MainWindow());
  std::vector<std::string> env = Env();
  Child focus({xdotool, "windowfocus", "--sync", id}, env, false, "");
  ASSERT_EQ(focus.Wait(30s).value_or(-1), 0);
  Child key({xdotool, "key", "--clearmodifiers", "ctrl+q"}, env, false, "");
  ASSERT_EQ(key.Wait(30s).value_or(-1), 0);
  auto status = program->Wait();
  ASSERT_TRUE(status.has_value()) << "Ctrl+Q did not end the program";
  EXPECT_EQ(*status, 0);
}

TEST(DesktopErrorTest, NoDisplayIsReportedOnStandardError) {
#ifndef KIVREL_DESKTOP_BIN
  GTEST_SKIP() << "the desktop program is not built";
#else
  kivrel::testing::TempDir tmp("kivrel-nodisplay");
  const fs::path home = tmp.path();
  fs::create_directories(home / "run");
  chmod((home / "run").c_str(), 0700);
  Child program({KIVREL_DESKTOP_BIN},
                {"HOME=" + home.string(), "XDG_RUNTIME_DIR=" + (home / "run").string(),
                 "APPDATA=" + home.string(), "PATH=/usr/bin:/bin"},
                true, "");
  auto status = program.Wait(60s);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, 0);
  EXPECT_TRUE(program.WaitLine("Error: ", 0, 5s)) << program.AllLines();
#endif
}

// The browser-mode program holds the profile: the desktop program says so
// and ends (on standard error here, without a display for the dialog).
TEST_F(DesktopTest, RefusesAProfileTheBrowserModeProgramHolds) {
  kivrel::shell::ProfileHolder holder;
  auto lock = kivrel::shell::ProfileLock::Acquire((home_ / "appdata" / "Vorminthal-kivrel").string(),
                                                  "vorminthal-kivrel-web", holder);
  ASSERT_TRUE(lock && *lock);
  auto env = Env();
  std::erase_if(env, [](const std::string& e) { return e.starts_with("DISPLAY="); });
  program = std::make_unique<Child>(std::vector<std::string>{program_}, env, true, "");
  auto line = program->WaitLine("Error: another instance runs for this profile: vorminthal-kivrel-web (PID " +
                                std::to_string(getpid()) + ")");
  EXPECT_TRUE(line) << program->AllLines();
  EXPECT_EQ(program->Wait(30s).value_or(-1), 1);
}

}  // namespace

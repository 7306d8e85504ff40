// The Windows backends of the configuration: %APPDATA% through the wide API,
// the API key sealed by the user's data protection, replacement that keeps
// the old file whole when Windows refuses it.
#include <windows.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "config/config.h"
#include "config/fs_util.h"
#include "config_file/config_file.h"
#include "config_file/sealing.h"

namespace kivrel::config {
namespace {

namespace fs = std::filesystem;

// Builds a path from UTF-8 bytes through u8string so non-ASCII names survive any narrow code page;
// Str converts a path back to UTF-8 bytes.
fs::path U8(std::string_view s) { return fs::path(std::u8string(s.begin(), s.end())); }
std::string Str(const fs::path& p) {
  std::u8string s = p.u8string();
  return std::string(s.begin(), s.end());
}

// Reads in binary so comparisons see the exact bytes on disk; a missing file gives an empty
// string.
std::string ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Keeps file names only, as a set, so a test can assert that no temporary file remains beside
// config.json.
std::set<std::string> Listing(const fs::path& dir) {
  std::set<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.insert(Str(e.path().filename()));
  return out;
}

// Points APPDATA at a fresh temporary directory for each test and restores the previous value
// afterwards.
class ConfigWindowsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Records whether APPDATA was set at all, so TearDown can unset it instead of leaving a value
    // behind.
    const char* v = std::getenv("APPDATA");
    saved_ = v ? std::optional<std::string>(v) : std::nullopt;
    // mkdtemp fills in the trailing XXXXXX in place, hence the mutable string passed by data().
    std::string tmpl = Str(fs::temp_directory_path() / "kivrel-config-XXXXXX");
    root_ = U8(::mkdtemp(tmpl.data()));
    // Outside any ANSI code page: only the wide API reaches it.
    appdata_ = root_ / U8("Zo\xc3\xab \xe6\x97\xa5\xe6\x9c\xac");
    ::setenv("APPDATA", Str(appdata_).c_str(), 1);
  }
  void TearDown() override {
    if (saved_) {
      ::setenv("APPDATA", saved_->c_str(), 1);
    } else {
      ::unsetenv("APPDATA");
    }
    // The error-code overload keeps a cleanup failure from throwing out of TearDown.
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  fs::path Dir() const { return appdata_ / "Vorminthal-kivrel"; }
  fs::path File() const { return Dir() / "config.json"; }
  // Creates the directory first, since nothing has made it before a test plants a file.
  void WriteConfig(std::string_view text) {
    fs::create_directories(Dir());
    std::ofstream(File(), std::ios::binary) << text;
  }

  fs::path root_, appdata_;
  std::optional<std::string> saved_;
};

TEST_F(ConfigWindowsTest, DirectoryIsUnderAppDataWithItsUnicodeName) {
  auto dir = GetConfigDir();
  ASSERT_TRUE(dir) << dir.error().message();
  // The directory is APPDATA joined with a backslash, and the call also creates it on disk.
  EXPECT_EQ(*dir, Str(appdata_) + "\\Vorminthal-kivrel");
  EXPECT_TRUE(fs::is_directory(Dir()));
  EXPECT_EQ(*GetConfigPath(), *dir + "\\config.json");

  ::unsetenv("APPDATA");
  // Without APPDATA the lookup fails instead of falling back elsewhere.
  EXPECT_EQ(GetConfigDir().error().message(), "APPDATA environment variable not set");
}

TEST_F(ConfigWindowsTest, SaveAndLoadRoundTripWithTheKeySealed) {
  Config cfg = DefaultConfig();
  cfg.ServerURL = "http://x";
  cfg.APIKey = "k-\xc3\xa9-123";
  cfg.SyncFolders = std::vector<SyncFolder>{{"C:\\Users\\Zo\xc3\xab\\Docs", "c1", std::nullopt},
                                            {"\\\\server\\share\\x", "c2", std::vector<std::string>{".md"}}};
  ASSERT_TRUE(Save(cfg));
  const std::string text = ReadAll(File());
  // The key must be stored with the sealed prefix, and its plaintext bytes must appear nowhere in
  // the file.
  EXPECT_NE(text.find(std::string("\"apiKey\": \"") + std::string(kSealedPrefix)), std::string::npos) << text;
  EXPECT_EQ(text.find("k-\xc3\xa9-123"), std::string::npos);

  // Preset so the check below proves a successful Load clears the warning rather than leaving it
  // untouched.
  std::string warning = "stale";
  auto loaded = Load(&warning);
  ASSERT_TRUE(loaded) << loaded.error().message();
  EXPECT_EQ(*loaded, cfg);
  EXPECT_EQ(warning, "");

  // A second save replaces the existing file and leaves no temporary file.
  cfg.ServerURL = "http://y";
  ASSERT_TRUE(Save(cfg));
  EXPECT_EQ(Load()->ServerURL, "http://y");
  EXPECT_EQ(Listing(Dir()), std::set<std::string>{"config.json"});
}

TEST_F(ConfigWindowsTest, KeyThatCannotBeUnsealedLeavesTheRestIntact) {
  struct Case {
    std::string sealed;
    std::string reason;
  };
  // One value fails at decoding, the other decodes but cannot be unsealed; each must report its
  // own reason.
  const Case cases[] = {
      {std::string(kSealedPrefix) + "***", "sealed value is damaged"},
      // Valid base64, but no blob of this user's data protection.
      {std::string(kSealedPrefix) + "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=",
       "sealed with another key"},
  };
  for (const auto& c : cases) {
    WriteConfig(R"({"serverUrl": "http://s", "apiKey": ")" + c.sealed + R"("})");
    std::string warning;
    auto cfg = Load(&warning);
    ASSERT_TRUE(cfg) << cfg.error().message();
    EXPECT_EQ(cfg->ServerURL, "http://s");
    // The unsealable key becomes empty and is reported through the warning, while Load still
    // succeeds with the other fields.
    EXPECT_EQ(cfg->APIKey, "");
    EXPECT_TRUE(warning.ends_with(c.reason)) << warning;
  }
  // A value lacking the sealed prefix is rejected rather than passed through.
  EXPECT_EQ(UnsealAPIKey("plain").error().message(), "value is not sealed");
}

TEST_F(ConfigWindowsTest, SaveRefusedByAnOpenFileLosesNothing) {
  WriteConfig(R"({"serverUrl": "http://old"})");
  const std::string before = ReadAll(File());
  Config cfg = DefaultConfig();
  cfg.ServerURL = "http://new";
  {
    // The C runtime opens without delete sharing: Windows refuses to replace it.
    std::ifstream held(File());
    ASSERT_TRUE(held.is_open());
    auto st = Save(cfg);
    ASSERT_FALSE(st);
    EXPECT_TRUE(st.error().message().starts_with("failed to write config file: rename "))
        << st.error().message();
  }
  // The failed save left the old bytes and no temporary file; once the handle closes, a retry
  // succeeds.
  EXPECT_EQ(ReadAll(File()), before);
  EXPECT_EQ(Listing(Dir()), std::set<std::string>{"config.json"});
  ASSERT_TRUE(Save(cfg));
  EXPECT_EQ(Load()->ServerURL, "http://new");
}

TEST_F(ConfigWindowsTest, UnreadableFilesFailToRead) {
  // A directory at the config path makes the read fail, with the path and reason in the message.
  fs::create_directories(File());
  auto dir = Load();
  ASSERT_FALSE(dir);
  EXPECT_EQ(dir.error().message(), "failed to read config file: read " + Str(File()) + ": is a directory");
  fs::remove(File());

  // (32 << 20) + 1 is 33554433 bytes, one byte over 32 MiB, which Load refuses with the size in
  // its message.
  WriteConfig(std::string((32 << 20) + 1, ' '));
  auto big = Load();
  ASSERT_FALSE(big);
  EXPECT_TRUE(big.error().message().starts_with("failed to read config file: read "))
      << big.error().message();
  EXPECT_TRUE(big.error().message().ends_with("file is too large (33554433 bytes)")) << big.error().message();
}

TEST(WindowsPathTest, DirnameAndJoinKnowDrivesUncAndBothSeparators) {
  struct Case {
    std::string path, dir;
  };
  // Drive roots keep their separator, a UNC path stops at the share, mixed separators split at the
  // last one, and a bare name gives ".".
  for (const auto& c : std::vector<Case>{{"C:\\a\\b", "C:\\a"},
                                         {"C:/a/b", "C:/a"},
                                         {"C:\\a", "C:\\"},
                                         {"C:/a", "C:/"},
                                         {"\\a", "\\"},
                                         {"\\\\server\\share\\x", "\\\\server\\share"},
                                         {"a\\b/c", "a\\b"},
                                         {"name", "."}}) {
    EXPECT_EQ(Dirname(c.path), c.dir) << c.path;
  }
  EXPECT_EQ(JoinPath("C:\\a", "b"), "C:\\a\\b");
  // A separator is added only when the base does not already end in one, of either kind.
  EXPECT_EQ(JoinPath("C:\\a\\", "b"), "C:\\a\\b");
  EXPECT_EQ(JoinPath("C:/a/", "b"), "C:/a/b");
}

TEST_F(ConfigWindowsTest, MakeDirsTakesMixedSeparatorsAndRefusesAFile) {
  const std::string nested = Str(root_) + "/x\\y/\xc3\xa9";
  // Mixed separators and a non-ASCII component are all created, and the repeat shows an existing
  // tree counts as success.
  ASSERT_TRUE(MakeDirs(nested, 0755));
  EXPECT_TRUE(fs::is_directory(root_ / "x" / "y" / U8("\xc3\xa9")));
  ASSERT_TRUE(MakeDirs(nested, 0755));  // existing is fine

  std::ofstream(root_ / "plain") << "x";
  // A regular file partway along the path makes creation fail with a message starting "mkdir".
  auto st = MakeDirs(Str(root_ / "plain" / "sub"), 0755);
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().message().starts_with("mkdir ")) << st.error().message();
}

// The manifest linked into every program sets the UTF-8 code page, so a
// library's narrow calls reach any file name too.
TEST_F(ConfigWindowsTest, NarrowCallsTakeUtf8) {
  // The process code page must be UTF-8 for narrow fopen with UTF-8 bytes to produce the intended
  // name.
  EXPECT_EQ(GetACP(), static_cast<UINT>(CP_UTF8));
  fs::create_directories(appdata_);
  const std::string name = Str(appdata_ / U8("\xe6\x97\xa5.txt"));
  std::FILE* f = std::fopen(name.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fclose(f);
  EXPECT_TRUE(fs::exists(appdata_ / U8("\xe6\x97\xa5.txt")));
}

}  // namespace
}  // namespace kivrel::config

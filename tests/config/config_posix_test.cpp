#include "config/config.h"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "config/shared_config.h"
#include "config_file/config_file.h"
#include "config_file/sealing.h"
#include "support/temp_dir.h"

namespace kivrel::config {
namespace {

namespace fs = std::filesystem;

std::string ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void WriteAll(const fs::path& p, std::string_view data) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << data;
}

std::set<std::string> Listing(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& e : fs::recursive_directory_iterator(dir)) names.insert(e.path().string());
  return names;
}

// Every test runs with its own APPDATA and data directory and no session bus,
// so keys and files never touch the real user's.
class ConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tmp_ = std::make_unique<kivrel::testing::TempDir>("kivrel-config");
    root_ = tmp_->path();
    for (const char* name :
         {"APPDATA", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "HOME", "DBUS_SESSION_BUS_ADDRESS"}) {
      const char* v = std::getenv(name);
      saved_.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
    }
    ::setenv("APPDATA", (root_ / "appdata").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  }
  void TearDown() override {
    for (const auto& [name, value] : saved_) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
    tmp_.reset();
  }

  fs::path Dir() const { return root_ / "appdata" / "Vorminthal-kivrel"; }
  fs::path File() const { return Dir() / "config.json"; }
  fs::path KeyFile() const { return root_ / "data" / "Vorminthal-kivrel" / "seal.key"; }
  void WriteConfig(std::string_view text) {
    fs::create_directories(Dir());
    WriteAll(File(), text);
  }
  Config MustLoad(std::string* warning = nullptr) {
    auto cfg = Load(warning);
    EXPECT_TRUE(cfg) << cfg.error().message();
    return cfg ? *cfg : Config{};
  }

  std::unique_ptr<kivrel::testing::TempDir> tmp_;
  fs::path root_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_F(ConfigTest, NoFileGivesDefaultsAndCreatesOnlyTheDirectory) {
  Config cfg = MustLoad();
  EXPECT_EQ(cfg, DefaultConfig());
  EXPECT_EQ(cfg.SyncMode, "manual");
  EXPECT_EQ(cfg.SyncInterval, 15);
  EXPECT_EQ(*cfg.FileTypes,
            (std::vector<std::string>{".pdf", ".txt", ".md", ".markdown", ".docx", ".xlsx", ".pptx", ".rtf",
                                      ".html", ".htm", ".xml", ".csv", ".json", ".eml"}));
  ASSERT_TRUE(cfg.SyncFolders.has_value());
  EXPECT_TRUE(cfg.SyncFolders->empty());
  EXPECT_TRUE(fs::is_directory(Dir()));
  EXPECT_FALSE(fs::exists(File()));
  EXPECT_FALSE(fs::exists(root_ / "data"));
}

TEST_F(ConfigTest, ConfigDirectoryResolution) {
  auto dir = GetConfigDir();
  ASSERT_TRUE(dir);
  EXPECT_EQ(*dir, Dir().string());
  EXPECT_EQ(*GetConfigPath(), File().string());

  ::setenv("APPDATA", "", 1);
  ::setenv("XDG_CONFIG_HOME", (root_ / "xdg").c_str(), 1);
  EXPECT_EQ(*GetConfigDir(), (root_ / "xdg" / "Vorminthal-kivrel").string());

  ::setenv("XDG_CONFIG_HOME", "relative/ignored", 1);
  ::setenv("HOME", (root_ / "home").c_str(), 1);
  EXPECT_EQ(*GetConfigDir(), (root_ / "home" / ".config" / "Vorminthal-kivrel").string());
  EXPECT_TRUE(fs::is_directory(root_ / "home" / ".config" / "Vorminthal-kivrel"));

  ::unsetenv("XDG_CONFIG_HOME");
  ::unsetenv("HOME");
  for (auto result : {GetConfigDir(), GetConfigPath()}) {
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), "APPDATA environment variable not set");
  }
  auto load = Load();
  ASSERT_FALSE(load);
  EXPECT_EQ(load.error().message(), "APPDATA environment variable not set");

  WriteAll(root_ / "plainfile", "x");
  ::setenv("APPDATA", (root_ / "plainfile").c_str(), 1);
  auto blocked = GetConfigDir();
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().message(), "failed to create config directory: mkdir " +
                                           (root_ / "plainfile").string() + ": not a directory");
}

TEST_F(ConfigTest, LoadFillsGapsAndMigratesOlderFiles) {
  const auto defaults = DefaultFileTypes();
  struct Case {
    const char* name;
    const char* text;
    std::function<void(const Config&)> check;
  };
  const std::vector<Case> cases = {
      {"empty object", "{}",
       [&](const Config& c) {
         EXPECT_EQ(c.ServerURL, "");
         EXPECT_EQ(c.APIKey, "");
         EXPECT_FALSE(c.SyncFolders.has_value());
         EXPECT_EQ(c.SyncMode, "manual");
         EXPECT_EQ(c.SyncInterval, 15);
         EXPECT_EQ(*c.FileTypes, defaults);
       }},
      {"json null", "null", [&](const Config& c) { EXPECT_EQ(c.SyncInterval, 15); }},
      {"zero interval", R"({"syncInterval": 0})", [](const Config& c) { EXPECT_EQ(c.SyncInterval, 15); }},
      {"negative interval", R"({"syncInterval": -5})",
       [](const Config& c) { EXPECT_EQ(c.SyncInterval, 15); }},
      {"kept interval", R"({"syncInterval": 9223372036854775807})",
       [](const Config& c) { EXPECT_EQ(c.SyncInterval, INT64_MAX); }},
      {"parallel uploads absent", "{}", [](const Config& c) { EXPECT_EQ(c.ParallelUploads, 4); }},
      {"parallel uploads kept", R"({"parallelUploads": 8})",
       [](const Config& c) { EXPECT_EQ(c.ParallelUploads, 8); }},
      {"parallel uploads out of range", R"({"parallelUploads": 9})",
       [](const Config& c) { EXPECT_EQ(c.ParallelUploads, 4); }},
      {"parallel uploads zero", R"({"parallelUploads": 0})",
       [](const Config& c) { EXPECT_EQ(c.ParallelUploads, 4); }},
      {"empty mode", R"({"syncMode": ""})", [](const Config& c) { EXPECT_EQ(c.SyncMode, "manual"); }},
      {"unknown mode kept", R"({"syncMode": "hourly"})",
       [](const Config& c) { EXPECT_EQ(c.SyncMode, "hourly"); }},
      {"empty types", R"({"fileTypes": []})", [&](const Config& c) { EXPECT_EQ(*c.FileTypes, defaults); }},
      {"one type", R"({"fileTypes": [".pdf"]})",
       [](const Config& c) { EXPECT_EQ(*c.FileTypes, std::vector<std::string>{".pdf"}); }},
      {"legacy pair", R"({"folderPath": "/old", "collectionId": "c9"})",
       [](const Config& c) {
         ASSERT_TRUE(c.SyncFolders);
         EXPECT_EQ(*c.SyncFolders, (std::vector<SyncFolder>{{"/old", "c9", std::nullopt}}));
         EXPECT_EQ(c.FolderPath, "/old");
         EXPECT_EQ(c.CollectionID, "c9");
       }},
      {"legacy pair, empty list", R"({"syncFolders": [], "folderPath": "/old", "collectionId": "c9"})",
       [](const Config& c) {
         EXPECT_EQ(*c.SyncFolders, (std::vector<SyncFolder>{{"/old", "c9", std::nullopt}}));
       }},
      {"list wins over legacy pair",
       R"({"syncFolders": [{"folderPath": "/new", "collectionId": "c1", "fileTypes": [".md"]}],
           "folderPath": "/old", "collectionId": "c9"})",
       [](const Config& c) {
         EXPECT_EQ(*c.SyncFolders,
                   (std::vector<SyncFolder>{{"/new", "c1", std::vector<std::string>{".md"}}}));
       }},
      {"half a legacy pair", R"({"folderPath": "/old"})",
       [](const Config& c) {
         EXPECT_FALSE(c.SyncFolders.has_value());
         EXPECT_EQ(c.FolderPath, "/old");
       }},
      {"keys in other letter case",
       R"({"SERVERURL": "http://s", "ApiKey": "k", "syncfolders": [{"FOLDERPATH": "/a", "CollectionID": "c",
           "filetypes": null}], "SyncMode": "watcher", "SYNCINTERVAL": 7, "FileTypes": [".x"]})",
       [](const Config& c) {
         EXPECT_EQ(c.ServerURL, "http://s");
         EXPECT_EQ(c.APIKey, "k");
         EXPECT_EQ(*c.SyncFolders, (std::vector<SyncFolder>{{"/a", "c", std::nullopt}}));
         EXPECT_EQ(c.SyncMode, "watcher");
         EXPECT_EQ(c.SyncInterval, 7);
         EXPECT_EQ(*c.FileTypes, std::vector<std::string>{".x"});
       }},
      {"later duplicate wins", R"({"syncMode": "watcher", "SYNCMODE": "scheduled"})",
       [](const Config& c) { EXPECT_EQ(c.SyncMode, "scheduled"); }},
      {"unknown keys ignored",
       R"({"theme": "dark", "serverUrl": "u", "extra": {"deep": [1, {"x": null}]}, "syncFolders": [{"color": 1}]})",
       [](const Config& c) {
         EXPECT_EQ(c.ServerURL, "u");
         EXPECT_EQ(*c.SyncFolders, (std::vector<SyncFolder>{{"", "", std::nullopt}}));
       }},
      {"nulls leave fields empty",
       R"({"serverUrl": null, "syncFolders": null, "fileTypes": null, "syncInterval": null})",
       [&](const Config& c) {
         EXPECT_EQ(c.ServerURL, "");
         EXPECT_FALSE(c.SyncFolders.has_value());
         EXPECT_EQ(*c.FileTypes, defaults);
       }},
      {"folder type lists keep null apart from empty",
       R"({"syncFolders": [{"folderPath": "/a", "collectionId": "c", "fileTypes": []},
                          {"folderPath": "/b", "collectionId": "c"}]})",
       [](const Config& c) {
         ASSERT_EQ(c.SyncFolders->size(), 2u);
         EXPECT_EQ(c.SyncFolders->at(0).FileTypes,
                   std::optional<std::vector<std::string>>(std::vector<std::string>{}));
         EXPECT_FALSE(c.SyncFolders->at(1).FileTypes.has_value());
       }},
      {"unicode text",
       R"({"serverUrl": "http://h\u00e9/\ud83d\ude00", "syncFolders": [{"folderPath": "/dä ta"}]})",
       [](const Config& c) {
         EXPECT_EQ(c.ServerURL, "http://h\xc3\xa9/\xf0\x9f\x98\x80");
         EXPECT_EQ(c.SyncFolders->at(0).FolderPath, "/d\xc3\xa4 ta");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteConfig(c.text);
    c.check(MustLoad());
  }
}

TEST_F(ConfigTest, BadFilesFailToParseAndAreNeverWritten) {
  std::string binary;
  std::mt19937 rng(7);
  for (int i = 0; i < (1 << 20); ++i) binary += static_cast<char>(rng());
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"not json", "serverUrl = http://x"},
      {"empty file", ""},
      {"truncated", R"({"serverUrl": "http://x", "syncFol)"},
      {"trailing garbage", R"({"serverUrl": "u"} {})"},
      {"array at top", "[1, 2]"},
      {"string at top", R"("config")"},
      {"interval as text", R"({"syncInterval": "15"})"},
      {"interval with fraction", R"({"syncInterval": 1.5})"},
      {"interval as exponent", R"({"syncInterval": 1e3})"},
      {"interval too large", R"({"syncInterval": 9223372036854775808})"},
      {"url as number", R"({"serverUrl": 5})"},
      {"key as bool", R"({"apiKey": true})"},
      {"folders as object", R"({"syncFolders": {"folderPath": "/a"}})"},
      {"folder as string", R"({"syncFolders": ["/a"]})"},
      {"folder path as bool", R"({"syncFolders": [{"folderPath": true}]})"},
      {"type as number", R"({"fileTypes": [".pdf", 1]})"},
      {"mode in other case as number", R"({"SYNCMODE": 3})"},
      {"ignore patterns as text", R"({"ignorePatterns": "*.tmp"})"},
      {"folder ignore pattern as number", R"({"syncFolders": [{"ignorePatterns": [1]}]})"},
      {"paused as text", R"({"paused": "yes"})"},
      {"skip hidden as number", R"({"skipHidden": 1})"},
      {"notify on success as text", R"({"notifyOnSuccess": "always"})"},
      {"size limit with fraction", R"({"maxFileSizeMb": 1.5})"},
      {"invalid utf-8", "{\"serverUrl\": \"\xff\xfe\"}"},
      {"binary", binary},
  };
  for (const auto& [name, text] : cases) {
    SCOPED_TRACE(name);
    WriteConfig(text);
    const auto before = Listing(root_);
    const auto mtime = fs::last_write_time(File());
    auto cfg = Load();
    ASSERT_FALSE(cfg);
    EXPECT_TRUE(cfg.error().message().starts_with("failed to parse config file: ")) << cfg.error().message();
    EXPECT_EQ(ReadAll(File()), text);
    EXPECT_EQ(fs::last_write_time(File()), mtime);
    EXPECT_EQ(Listing(root_), before);
  }
  WriteConfig(R"({"syncInterval": "15"})");
  EXPECT_EQ(Load().error().message(),
            "failed to parse config file: cannot unmarshal string into field syncInterval of type int64");
}

TEST_F(ConfigTest, UnreadableFilesFailToRead) {
  fs::create_directories(File());
  auto dir = Load();
  ASSERT_FALSE(dir);
  EXPECT_EQ(dir.error().message(),
            "failed to read config file: read " + File().string() + ": is a directory");
  fs::remove(File());

  // A sparse 1 GiB file: refused without reading it into memory.
  WriteConfig("");
  fs::resize_file(File(), 1ull << 30);
  auto huge = Load();
  ASSERT_FALSE(huge);
  EXPECT_EQ(huge.error().message(),
            "failed to read config file: read " + File().string() + ": file is too large (1073741824 bytes)");
  EXPECT_EQ(fs::file_size(File()), 1ull << 30);
}

constexpr const char* kDefaultFile = R"({
  "serverUrl": "",
  "apiKey": "",
  "syncFolders": [],
  "syncMode": "manual",
  "syncInterval": 15,
  "fileTypes": [
    ".pdf",
    ".txt",
    ".md",
    ".markdown",
    ".docx",
    ".xlsx",
    ".pptx",
    ".rtf",
    ".html",
    ".htm",
    ".xml",
    ".csv",
    ".json",
    ".eml"
  ]
})";

TEST_F(ConfigTest, SaveWritesTheExactFormat) {
  ASSERT_TRUE(Save(DefaultConfig()));
  EXPECT_EQ(ReadAll(File()), kDefaultFile);
  EXPECT_EQ(fs::status(File()).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write)
      << "the file holds the sealed key: owner only";

  Config cfg;
  cfg.ServerURL = "http://host:8000";
  cfg.APIKey = "secret-key";
  cfg.SyncFolders = std::vector<SyncFolder>{{"/data/a", "c1", std::nullopt},
                                            {"/data/b \"q\"", "c2", std::vector<std::string>{".md", ".txt"}},
                                            {"/data/c", "c3", std::vector<std::string>{}}};
  cfg.SyncMode = "scheduled";
  cfg.SyncInterval = 30;
  cfg.FileTypes = std::nullopt;
  cfg.FolderPath = "/legacy";
  ASSERT_TRUE(Save(cfg));
  std::string text = ReadAll(File());
  const size_t keyAt = text.find("\"apiKey\": \"") + 11;
  const size_t keyEnd = text.find('"', keyAt);
  const std::string sealed = text.substr(keyAt, keyEnd - keyAt);
  EXPECT_TRUE(sealed.starts_with("kivrel-sealed:v1:")) << sealed;
  EXPECT_EQ(sealed.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=", 17),
            std::string::npos)
      << sealed;
  EXPECT_EQ(text.find("secret-key"), std::string::npos);
  text.replace(keyAt, keyEnd - keyAt, "SEALED");
  EXPECT_EQ(text, R"({
  "serverUrl": "http://host:8000",
  "apiKey": "SEALED",
  "syncFolders": [
    {
      "folderPath": "/data/a",
      "collectionId": "c1",
      "fileTypes": null
    },
    {
      "folderPath": "/data/b \"q\"",
      "collectionId": "c2",
      "fileTypes": [
        ".md",
        ".txt"
      ]
    },
    {
      "folderPath": "/data/c",
      "collectionId": "c3",
      "fileTypes": []
    }
  ],
  "syncMode": "scheduled",
  "syncInterval": 30,
  "fileTypes": null,
  "folderPath": "/legacy"
})");

  // An absent folder list is null, and an empty collectionId stays out.
  Config bare;
  ASSERT_TRUE(Save(bare));
  EXPECT_EQ(ReadAll(File()), R"({
  "serverUrl": "",
  "apiKey": "",
  "syncFolders": null,
  "syncMode": "",
  "syncInterval": 0,
  "fileTypes": null
})");
}

// The control keys are written only while they differ from their defaults, so
// a file saved before any of them was changed keeps its old shape.
TEST_F(ConfigTest, ControlKeysAreWrittenOnlyOnceChangedAndRoundTrip) {
  Config cfg = DefaultConfig();
  ASSERT_TRUE(Save(cfg));
  const std::string plain = ReadAll(File());
  for (const char* key :
       {"ignorePatterns", "useDefaultIgnores", "skipHidden", "maxFileSizeMb", "paused", "notifyOnSuccess"}) {
    EXPECT_EQ(plain.find(key), std::string::npos) << key;
  }
  EXPECT_EQ(MustLoad(), cfg);

  cfg.SyncFolders = std::vector<SyncFolder>{{"/a", "c1", std::nullopt, {"archive/", "*.draft.docx"}},
                                            {"/b", "c2", std::nullopt, {}}};
  cfg.IgnorePatterns = {"**/tmp/"};
  cfg.UseDefaultIgnores = false;
  cfg.SkipHidden = true;
  cfg.MaxFileSizeMb = 25;
  cfg.Paused = true;
  cfg.NotifyOnSuccess = true;
  ASSERT_TRUE(Save(cfg));
  const std::string text = ReadAll(File());
  EXPECT_NE(text.find(R"("ignorePatterns": [
    "**/tmp/"
  ],
  "useDefaultIgnores": false,
  "skipHidden": true,
  "maxFileSizeMb": 25,
  "paused": true,
  "notifyOnSuccess": true)"),
            std::string::npos)
      << text;
  EXPECT_EQ(MustLoad(), cfg);

  // Written by hand: a negative limit means none, nulls keep the defaults.
  WriteConfig(R"({"maxFileSizeMb": -3, "paused": null, "useDefaultIgnores": null, "ignorePatterns": null})");
  const Config loaded = MustLoad();
  EXPECT_EQ(loaded.MaxFileSizeMb, 0);
  EXPECT_FALSE(loaded.Paused);
  EXPECT_TRUE(loaded.UseDefaultIgnores);
  EXPECT_TRUE(loaded.IgnorePatterns.empty());
}

// Files from before the connection keys load with the system's trust and
// proxy and no upload limit; set keys round-trip and are written only while set.
TEST_F(ConfigTest, ConnectionKeysRoundTripAndOlderFilesLoadWithout) {
  WriteConfig(R"({"serverUrl": "https://docs.example", "syncMode": "manual"})");
  Config old = MustLoad();
  EXPECT_EQ(old.CACertFile, "");
  EXPECT_EQ(old.TrustedCertSha256, "");
  EXPECT_EQ(old.Proxy, "system");
  EXPECT_EQ(old.UploadLimitKBps, 0);
  ASSERT_TRUE(Save(old));
  for (const char* key : {"caCertFile", "trustedCertSha256", "proxy", "uploadLimitKbps"})
    EXPECT_EQ(ReadAll(File()).find(key), std::string::npos) << key;

  Config cfg = DefaultConfig();
  cfg.CACertFile = "/etc/company/ca.pem";
  cfg.TrustedCertSha256 = *NormalizeFingerprint(std::string(64, 'a'));
  cfg.Proxy = "socks5://127.0.0.1:1080";
  cfg.UploadLimitKBps = 512;
  ASSERT_TRUE(Save(cfg));
  const std::string text = ReadAll(File());
  EXPECT_NE(text.find(R"("caCertFile": "/etc/company/ca.pem",
  "trustedCertSha256": "AA:AA:)"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find(R"("proxy": "socks5://127.0.0.1:1080",
  "uploadLimitKbps": 512)"),
            std::string::npos)
      << text;
  EXPECT_EQ(MustLoad(), cfg);

  // By hand: an empty proxy is the system's, a negative limit none.
  WriteConfig(R"({"proxy": "", "uploadLimitKbps": -1, "caCertFile": null})");
  const Config hand = MustLoad();
  EXPECT_EQ(hand.Proxy, "system");
  EXPECT_EQ(hand.UploadLimitKBps, 0);
  WriteConfig(R"({"uploadLimitKbps": "fast"})");
  auto bad = Load();
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(),
            "failed to parse config file: cannot unmarshal string into field uploadLimitKbps of type int64");
}

TEST(ValidateConnectionTest, NamesWhatIsWrong) {
  kivrel::testing::TempDir dir("kivrel-connection");
  const std::string pem = dir.path() + "/ca.pem";
  const std::string der = dir.path() + "/ca.der";
  WriteAll(pem, "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n");
  WriteAll(der, std::string("\x30\x82\x01\x0a", 4));
  const std::string pin = std::string(64, 'b');
  struct Case {
    std::string caFile, pin, proxy;
    int64_t limit;
    std::string error;  // empty = valid
  };
  const std::vector<Case> cases = {
      {"", "", "system", 0, ""},
      {pem, pin, "none", 100, ""},
      {"", "AB:cd " + std::string(60, 'e'), "http://proxy.corp:3128", 0, ""},
      {"", "", "socks5://[::1]:1080/", 0, ""},
      {"", "", "socks5h://127.0.0.1", 0, ""},
      {dir.path() + "/missing.pem", "", "system", 0,
       "caCertFile " + dir.path() + "/missing.pem does not exist"},
      {der, "", "system", 0, "caCertFile " + der + " holds no PEM certificate"},
      {"ca.pem", "", "system", 0, "caCertFile must be an absolute path: ca.pem"},
      {dir.path(), "", "system", 0, "caCertFile " + dir.path() + " cannot be read: "},
      {"", std::string(63, 'a'), "system", 0,
       "trustedCertSha256 must be a SHA-256 fingerprint (64 hexadecimal digits): " + std::string(63, 'a')},
      {"", std::string(63, 'a') + "g", "system", 0, "trustedCertSha256 must be a SHA-256 fingerprint"},
      {"", "", "ftp://proxy:21", 0,
       "proxy must be \"system\", \"none\" or an http:// or socks5:// address: ftp://proxy:21"},
      {"", "", "proxy.corp:3128", 0, "proxy must be"},
      {"", "", "http://", 0, "proxy must be"},
      {"", "", "http://proxy:99999", 0, "proxy must be"},
      {"", "", "http://proxy:", 0, "proxy must be"},
      {"", "", "http://user:secret@proxy:3128", 0, "proxy address must not hold a user name or password"},
      {"", "", "", 0, "proxy must be"},
      {"", "", "system", -1, "uploadLimitKbps must not be negative"},
  };
  for (const auto& c : cases) {
    Config cfg = DefaultConfig();
    cfg.CACertFile = c.caFile;
    cfg.TrustedCertSha256 = c.pin;
    cfg.Proxy = c.proxy;
    cfg.UploadLimitKBps = c.limit;
    auto st = ValidateConnection(cfg);
    if (c.error.empty()) {
      EXPECT_TRUE(st) << c.proxy << ": " << st.error().message();
    } else {
      ASSERT_FALSE(st) << c.caFile << " " << c.pin << " " << c.proxy;
      EXPECT_TRUE(st.error().message().starts_with(c.error)) << st.error().message();
    }
  }
  EXPECT_EQ(NormalizeFingerprint("ab:CD" + std::string(60, '0')).value().substr(0, 9), "AB:CD:00:");
}

TEST_F(ConfigTest, SaveAndLoadRoundTripWithTheKeySealed) {
  Config cfg = DefaultConfig();
  cfg.ServerURL = "http://x";
  cfg.APIKey = "k-\xc3\xa9-123";
  cfg.SyncFolders =
      std::vector<SyncFolder>{{"/a", "c1", std::vector<std::string>{}}, {"/b", "c2", std::nullopt}};
  ASSERT_TRUE(Save(cfg));
  std::string warning = "stale";
  EXPECT_EQ(MustLoad(&warning), cfg);
  EXPECT_EQ(warning, "");

  // The key lives under the data directory, private, and not beside config.json.
  ASSERT_TRUE(fs::exists(KeyFile()));
  EXPECT_EQ(fs::status(KeyFile()).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(fs::directory_iterator(Dir())->path().filename(), "config.json");
  EXPECT_EQ(std::distance(fs::directory_iterator(Dir()), fs::directory_iterator()), 1);

  // The same key seals the next save too.
  const std::string key = ReadAll(KeyFile());
  cfg.ParallelUploads = 2;
  ASSERT_TRUE(Save(cfg));
  EXPECT_EQ(ReadAll(KeyFile()), key);
  EXPECT_EQ(MustLoad(), cfg);
  EXPECT_NE(ReadAll(File()).find("\"parallelUploads\": 2"), std::string::npos);
  EXPECT_EQ(ValidateParallelUploads(0).error().message(), "parallelUploads must be between 1 and 8");
  EXPECT_EQ(ValidateParallelUploads(9).error().message(), "parallelUploads must be between 1 and 8");
  EXPECT_TRUE(ValidateParallelUploads(1) && ValidateParallelUploads(8));
}

TEST_F(ConfigTest, KeyStaysOutOfTheConfigDirectoryWhenTheDataDirectoryIsTheSame) {
  ::setenv("XDG_DATA_HOME", (root_ / "appdata").c_str(), 1);
  Config cfg = DefaultConfig();
  cfg.APIKey = "k";
  ASSERT_TRUE(Save(cfg));
  EXPECT_EQ(std::distance(fs::directory_iterator(Dir()), fs::directory_iterator()), 1);
  EXPECT_TRUE(fs::exists(root_ / "appdata" / "Vorminthal-kivrel-keys" / "seal.key"));
  EXPECT_EQ(MustLoad().APIKey, "k");
}

TEST_F(ConfigTest, PlainKeyOfAnOlderFileLoadsAndIsSealedAtTheNextSave) {
  WriteConfig(
      R"({"serverUrl": "http://x", "apiKey": "plain-key", "folderPath": "/old", "collectionId": "c9"})");
  Config cfg = MustLoad();
  EXPECT_EQ(cfg.APIKey, "plain-key");
  EXPECT_FALSE(fs::exists(KeyFile())) << "Load creates no key";

  // A migrated record keeps both the list and the legacy pair.
  ASSERT_TRUE(Save(cfg));
  const std::string text = ReadAll(File());
  EXPECT_EQ(text.find("plain-key"), std::string::npos);
  EXPECT_NE(
      text.find(
          "\"syncFolders\": [\n    {\n      \"folderPath\": \"/old\",\n      \"collectionId\": \"c9\",\n"
          "      \"fileTypes\": null\n    }\n  ],"),
      std::string::npos)
      << text;
  EXPECT_NE(text.find("  \"folderPath\": \"/old\",\n  \"collectionId\": \"c9\"\n}"), std::string::npos)
      << text;
  EXPECT_EQ(MustLoad(), cfg);
}

TEST_F(ConfigTest, KeyThatCannotBeUnsealedLeavesTheRestIntact) {
  Config cfg = DefaultConfig();
  cfg.ServerURL = "http://x";
  cfg.APIKey = "secret";
  cfg.SyncFolders = std::vector<SyncFolder>{{"/a", "c1", std::nullopt}};
  cfg.SyncMode = "watcher";
  cfg.SyncInterval = 42;
  cfg.FileTypes = std::vector<std::string>{".md"};
  ASSERT_TRUE(Save(cfg));
  const std::string saved = ReadAll(File());
  Config expected = cfg;
  expected.APIKey = "";

  // Another user: no key at all, then a key of their own.
  ::setenv("XDG_DATA_HOME", (root_ / "other-user").c_str(), 1);
  for (int round = 0; round < 2; ++round) {
    std::string warning;
    EXPECT_EQ(MustLoad(&warning), expected);
    EXPECT_TRUE(warning.starts_with("the stored API key cannot be unsealed")) << warning;
    EXPECT_EQ(ReadAll(File()), saved);
    ASSERT_TRUE(SealAPIKey("x"));  // creates the other user's own key
  }

  // A damaged value.
  ::setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
  WriteConfig(R"({"apiKey": "kivrel-sealed:v1:@@not base64@@", "serverUrl": "u"})");
  std::string warning;
  Config damaged = MustLoad(&warning);
  EXPECT_EQ(damaged.APIKey, "");
  EXPECT_EQ(damaged.ServerURL, "u");
  EXPECT_NE(warning.find("sealed value is damaged"), std::string::npos) << warning;
}

TEST_F(ConfigTest, SaveKeepsPermissionsAndLinksAndLeavesNoTemporaryFiles) {
  WriteConfig("{}");
  fs::permissions(File(), fs::perms::owner_read | fs::perms::owner_write);
  ASSERT_TRUE(Save(DefaultConfig()));
  EXPECT_EQ(fs::status(File()).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(std::distance(fs::directory_iterator(Dir()), fs::directory_iterator()), 1);

  // A link to a file kept elsewhere stays a link.
  fs::remove(File());
  WriteAll(root_ / "elsewhere.json", "{}");
  fs::create_symlink(root_ / "elsewhere.json", File());
  ASSERT_TRUE(Save(DefaultConfig()));
  EXPECT_TRUE(fs::is_symlink(File()));
  EXPECT_EQ(ReadAll(root_ / "elsewhere.json"), kDefaultFile);
}

TEST_F(ConfigTest, FolderAndFileArePrivateWhateverTheUmask) {
  auto permsOf = [](const fs::path& p) { return fs::status(p).permissions() & fs::perms::all; };
  const auto ownerOnlyDir = fs::perms::owner_all;
  const auto ownerOnlyFile = fs::perms::owner_read | fs::perms::owner_write;
  const mode_t old = ::umask(0);
  MustLoad();
  EXPECT_EQ(permsOf(Dir()), ownerOnlyDir) << "created so";
  EXPECT_EQ(permsOf(Dir().parent_path()), fs::perms(0755)) << "only the program's own folder is private";
  ASSERT_TRUE(Save(DefaultConfig()));
  EXPECT_EQ(permsOf(File()), ownerOnlyFile);

  // What an older version left open is tightened on the next start.
  fs::permissions(Dir(), fs::perms(0755));
  fs::permissions(File(), fs::perms(0666));
  MustLoad();
  ::umask(old);
  EXPECT_EQ(permsOf(Dir()), ownerOnlyDir);
  EXPECT_EQ(permsOf(File()), ownerOnlyFile);
  EXPECT_EQ(ReadAll(File()), kDefaultFile) << "tightening leaves the content alone";
}

TEST_F(ConfigTest, FailedSaveLosesNothing) {
  // The target is a directory: the rename fails and the temporary goes.
  fs::create_directories(File());
  WriteAll(File() / "inside", "kept");
  auto st = Save(DefaultConfig());
  ASSERT_FALSE(st);
  EXPECT_TRUE(
      st.error().message().starts_with("failed to write config file: rename " + File().string() + ": "))
      << st.error().message();
  EXPECT_EQ(ReadAll(File() / "inside"), "kept");
  EXPECT_EQ(std::distance(fs::directory_iterator(Dir()), fs::directory_iterator()), 1);
  fs::remove_all(File());

  // Text that is not UTF-8 cannot be written as JSON: the old file stays.
  WriteConfig(kDefaultFile);
  Config cfg = DefaultConfig();
  cfg.SyncFolders = std::vector<SyncFolder>{{"/data/\xff\xfe", "c1", std::nullopt}};
  auto bad = Save(cfg);
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().message().starts_with("failed to marshal config: ")) << bad.error().message();
  EXPECT_EQ(ReadAll(File()), kDefaultFile);
}

// A process killed at any moment of a save leaves the old or the new file,
// and a reader never sees anything in between.
TEST_F(ConfigTest, KilledSaveLeavesACompleteFile) {
  Config a = DefaultConfig();
  a.ServerURL = "http://a";
  a.APIKey = "key-a";
  a.SyncFolders = std::vector<SyncFolder>{};
  for (int i = 0; i < 2000; ++i)
    a.SyncFolders->push_back({"/data/folder/" + std::to_string(i), "ca", std::nullopt});
  Config b = a;
  b.ServerURL = "http://b";
  b.APIKey = "key-b";
  for (auto& f : *b.SyncFolders) f.CollectionID = "cb";
  ASSERT_TRUE(Save(a));

  std::mt19937 rng(1);
  for (int round = 0; round < 12; ++round) {
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      ::close(ready[0]);
      for (long n = 0;; ++n) {
        if (!Save(n % 2 == 0 ? b : a)) ::_exit(3);
        if (n == 0) (void)!::write(ready[1], "x", 1);
      }
    }
    // Whatever fails below, the child does not outlive this round.
    struct Reaper {
      pid_t pid;
      bool reaped = false;
      ~Reaper() {
        if (!reaped) {
          ::kill(pid, SIGKILL);
          ::waitpid(pid, nullptr, 0);
        }
      }
    } reaper{pid};
    ::close(ready[1]);
    char c;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    ::close(ready[0]);
    // Readers meanwhile only ever see a whole file, too.
    const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(rng() % 30000);
    do {
      auto seen = Load();
      ASSERT_TRUE(seen) << "round " << round << ": " << seen.error().message();
      EXPECT_TRUE(*seen == a || *seen == b);
    } while (std::chrono::steady_clock::now() < until);
    ::kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    reaper.reaped = true;
    ASSERT_TRUE(WIFSIGNALED(status)) << "the saving child failed with " << WEXITSTATUS(status);

    std::string warning;
    auto loaded = Load(&warning);
    ASSERT_TRUE(loaded) << "round " << round << ": " << loaded.error().message();
    EXPECT_TRUE(*loaded == a || *loaded == b) << "round " << round;
    EXPECT_EQ(warning, "");
  }
}

TEST(ValidateTest, ChecksPresenceInOrder) {
  auto make = [](std::string url, std::string key, std::optional<std::vector<SyncFolder>> folders) {
    Config c = DefaultConfig();
    c.ServerURL = std::move(url);
    c.APIKey = std::move(key);
    c.SyncFolders = std::move(folders);
    return c;
  };
  using Folders = std::vector<SyncFolder>;
  struct Case {
    Config cfg;
    std::string error;  // empty = valid
  };
  const std::vector<Case> cases = {
      {make("", "", std::nullopt), "serverUrl is required"},
      {make("u", "", Folders{{"/a", "c", {}}}), "apiKey is required"},
      {make("u", "k", std::nullopt), "at least one sync folder is required"},
      {make("u", "k", Folders{}), "at least one sync folder is required"},
      {make("u", "k", Folders{{"", "", {}}}), "folderPath is required for sync folder 1"},
      {make("u", "k", Folders{{"/a", "", {}}, {"", "", {}}}), "collectionId is required for sync folder 1"},
      {make("u", "k", Folders{{"/a", "c", {}}, {"/b", "", {}}}),
       "collectionId is required for sync folder 2"},
      {make("u", "k", Folders{{"/a", "c", {}}, {"/b", "c", {}}, {"", "c", {}}}),
       "folderPath is required for sync folder 3"},
      {make("not a url", "k", Folders{{"/does/not/exist", "c", {}}}), ""},
  };
  for (const auto& c : cases) {
    auto st = Validate(c.cfg);
    if (c.error.empty()) {
      EXPECT_TRUE(st) << st.error().message();
    } else {
      ASSERT_FALSE(st);
      EXPECT_EQ(st.error().message(), c.error);
    }
  }
  Config weird = make("u", "k", Folders{{"/a", "c", {}}});
  weird.SyncMode = "sometimes";
  weird.SyncInterval = -1;
  weird.FileTypes = std::nullopt;
  EXPECT_TRUE(Validate(weird));
}

TEST(SealingTest, SealedValuesOpenOnlyWithTheirKey) {
  SealKey k1{}, k2{};
  k1.fill(1);
  k2.fill(2);
  const std::string sealed = SealWith(k1, "the key");
  EXPECT_TRUE(IsSealed(sealed));
  EXPECT_FALSE(IsSealed("the key"));
  EXPECT_NE(SealWith(k1, "the key"), sealed) << "a fresh nonce each time";
  EXPECT_EQ(*UnsealWith(k1, sealed), "the key");
  EXPECT_EQ(*UnsealWith(k1, SealWith(k1, "")), "");
  EXPECT_EQ(UnsealWith(k2, sealed).error().message(), "sealed with another key");

  std::string tampered = sealed;
  tampered[tampered.size() - 3] = tampered[tampered.size() - 3] == 'A' ? 'B' : 'A';
  EXPECT_FALSE(UnsealWith(k1, tampered));
  EXPECT_EQ(UnsealWith(k1, std::string(kSealedPrefix) + "AAAA").error().message(), "sealed value is damaged");
}

// A bus that does not answer must not hang a save; the file key takes over.
TEST_F(ConfigTest, UnreachableSecretServiceFallsBackToTheKeyFile) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "GLib synchronises its D-Bus threads with futexes that the thread sanitizer cannot see";
#endif
  ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (root_ / "no-bus").string()).c_str(), 1);
  const auto start = std::chrono::steady_clock::now();
  Config cfg = DefaultConfig();
  cfg.APIKey = "k";
  ASSERT_TRUE(Save(cfg));
  EXPECT_EQ(MustLoad().APIKey, "k");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
  EXPECT_TRUE(fs::exists(KeyFile()));
}

TEST(SharedConfigTest, ReadersKeepTheirSnapshotWhileTheOwnerPublishes) {
  SharedConfig shared;
  auto first = shared.Get();
  EXPECT_EQ(*first, DefaultConfig());

  std::atomic<bool> done{false};
  std::thread reader([&] {
    while (!done.load()) {
      auto snap = shared.Get();
      // A snapshot is always one whole record.
      EXPECT_EQ(snap->ServerURL.empty(), snap->SyncInterval == 15);
    }
  });
  for (int i = 0; i < 2000; ++i) {
    Config c = DefaultConfig();
    c.ServerURL = "http://" + std::to_string(i);
    c.SyncInterval = 100 + i;
    shared.Set(std::move(c));
  }
  done = true;
  reader.join();
  EXPECT_EQ(*first, DefaultConfig());
  EXPECT_EQ(shared.Get()->ServerURL, "http://1999");
}

}  // namespace
}  // namespace kivrel::config

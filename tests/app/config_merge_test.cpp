// The merge of the page's settings into the configuration, on plain records.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <string_view>

#include "app/config_merge.h"
#include "app/connection_options.h"

namespace kivrel::app {
namespace {

namespace cfg = kivrel::config;

// An absolute folder on either platform.
std::string home(std::string_view rest) {
#ifdef _WIN32
  // Every folder path and every expected message that names a path is built here, so the same
  // checks hold on both platforms.
  return "C:/home/u" + std::string(rest);
#else
  return "/home/u" + std::string(rest);
#endif
}

// These are the stored settings that each merge case starts from. The fields hold values a case
// can recognise when they are kept, for example SyncInterval 20 still standing after an input
// interval of 0.
cfg::Config stored() {
  cfg::Config c = cfg::DefaultConfig();
  c.ServerURL = "https://docs.example";
  c.APIKey = "stored-key";
  // The folder sits at the same path that folderEdit sends, with collection col-1 and its own
  // ignore list drafts/, so a matching input folder can be seen keeping or replacing that list.
  c.SyncFolders = std::vector<cfg::SyncFolder>{{home("/docs"), "col-1", std::nullopt, {"drafts/"}}};
  c.SyncMode = "manual";
  c.SyncInterval = 20;
  c.IgnorePatterns = {"*.tmp"};
  c.MaxFileSizeMb = 7;
  // Paused is true so that the last merge case can show that an input Paused=false does not
  // override it.
  c.Paused = true;
  return c;
}

// What the page sends for a folder edit: the stored address, no key.
ConfigInput folderEdit() {
  // APIKey stays unset, which the merge reads as keeping the stored key. Sending the stored
  // ServerURL is what lets that pass.
  ConfigInput in;
  in.ServerURL = "https://docs.example";
  // Same path as the stored folder, but collection col-2 and its own file types. IgnorePatterns is
  // not set here.
  in.SyncFolders = std::vector<SyncFolderInput>{{home("/docs"), "col-2", std::vector<std::string>{".md"}}};
  in.SyncMode = "manual";
  return in;
}

TEST(ConfigMergeTest, MergesTheWayTheSettingsPageExpects) {
  // change edits a fresh folderEdit input; check inspects the merged result.
  struct Case {
    const char* name;
    std::function<void(ConfigInput&)> change;
    std::function<void(const cfg::Config&)> check;
  };
  // A case with an empty change checks what the plain folder edit keeps or replaces.
  const Case cases[] = {
      {"no key keeps the stored one", [](ConfigInput&) {},
       [](const cfg::Config& c) { EXPECT_EQ(c.APIKey, "stored-key"); }},
      {"a given key replaces it", [](ConfigInput& in) { in.APIKey = "new-key"; },
       [](const cfg::Config& c) { EXPECT_EQ(c.APIKey, "new-key"); }},
      {"an empty key clears it", [](ConfigInput& in) { in.APIKey = ""; },
       [](const cfg::Config& c) { EXPECT_EQ(c.APIKey, ""); }},
      {"a new address with its key",
       [](ConfigInput& in) { in.ServerURL = "https://other", in.APIKey = "k2"; },
       [](const cfg::Config& c) {
         // The new address is taken only because a key comes with it; the refusal test below drops
         // the key.
         EXPECT_EQ(c.ServerURL, "https://other");
         EXPECT_EQ(c.APIKey, "k2");
       }},
      {"a folder without patterns keeps its own", [](ConfigInput&) {},
       [](const cfg::Config& c) {
         // OrEmpty reads an absent list as empty, so this assert stops the case before the
         // dereferences below.
         ASSERT_EQ(cfg::OrEmpty(c.SyncFolders).size(), 1u);
         EXPECT_EQ((*c.SyncFolders)[0].CollectionID, "col-2");
         // The input folder has the stored path and sends no patterns, so drafts/ carries over
         // while col-1 is replaced by col-2.
         EXPECT_EQ((*c.SyncFolders)[0].IgnorePatterns, std::vector<std::string>{"drafts/"});
       }},
      {"a folder with patterns takes them",
       [](ConfigInput& in) { (*in.SyncFolders)[0].IgnorePatterns = std::vector<std::string>{}; },
       [](const cfg::Config& c) { EXPECT_TRUE((*c.SyncFolders)[0].IgnorePatterns.empty()); }},
      {"a new folder starts without patterns",
       [](ConfigInput& in) { (*in.SyncFolders)[0].FolderPath = home("/other"); },
       [](const cfg::Config& c) { EXPECT_TRUE((*c.SyncFolders)[0].IgnorePatterns.empty()); }},
      {"no folder list leaves none", [](ConfigInput& in) { in.SyncFolders.reset(); },
       [](const cfg::Config& c) { EXPECT_FALSE(c.SyncFolders); }},
      {"absent controls, interval 0 and no types keep the stored values", [](ConfigInput&) {},
       [](const cfg::Config& c) {
         // folderEdit sends interval 0 and leaves the other controls unset, so 20, *.tmp and 7 all
         // come from stored().
         EXPECT_EQ(c.SyncInterval, 20);
         EXPECT_EQ(c.IgnorePatterns, std::vector<std::string>{"*.tmp"});
         EXPECT_EQ(c.MaxFileSizeMb, 7);
         // Compared with a fresh stored(), which keeps the DefaultConfig list unchanged.
         EXPECT_EQ(c.FileTypes, stored().FileTypes);
         // stored() never sets ParallelUploads, so a kept value equals the default constant.
         EXPECT_EQ(c.ParallelUploads, cfg::kDefaultParallelUploads);
       }},
      {"given controls replace them",
       [](ConfigInput& in) {
         in.SyncInterval = 45;
         in.IgnorePatterns = std::vector<std::string>{};
         // Unlike the interval, where 0 means keep, a size limit of 0 is a real value. The empty
         // pattern list likewise replaces *.tmp.
         in.MaxFileSizeMb = 0;
         in.SkipHidden = true;
         in.FileTypes = std::vector<std::string>{".pdf"};
         in.ParallelUploads = 8;
       },
       [](const cfg::Config& c) {
         EXPECT_EQ(c.SyncInterval, 45);
         EXPECT_TRUE(c.IgnorePatterns.empty());
         EXPECT_EQ(c.MaxFileSizeMb, 0);
         EXPECT_TRUE(c.SkipHidden);
         EXPECT_EQ(c.FileTypes, std::vector<std::string>{".pdf"});
         EXPECT_EQ(c.ParallelUploads, 8);
       }},
      {"the paused state is the caller's", [](ConfigInput& in) { in.Paused = false; },
       [](const cfg::Config& c) { EXPECT_TRUE(c.Paused); }},
  };
  for (const auto& c : cases) {
    // SCOPED_TRACE labels any failure raised inside change or check with the case name.
    SCOPED_TRACE(c.name);
    ConfigInput in = folderEdit();
    c.change(in);
    // The result is either the merged config or an error; the assert prints the error's message if
    // the merge fails.
    auto merged = MergeConfig(stored(), in);
    ASSERT_TRUE(merged) << merged.error().message();
    c.check(*merged);
  }
}

// Each change must make the merge fail with exactly its message.
TEST(ConfigMergeTest, RefusesWhatItCannotTake) {
  struct Case {
    const char* name;
    std::function<void(ConfigInput&)> change;
    std::string error;
  };
  const Case cases[] = {
      // The stored key would otherwise go to whatever address is sent.
      {"a new address without a key", [](ConfigInput& in) { in.ServerURL = "https://elsewhere"; },
       "the API key must be entered again for a new server address"},
      {"a relative folder", [](ConfigInput& in) { (*in.SyncFolders)[0].FolderPath = "docs"; },
       "folder path must be absolute: docs"},
      {"a nested folder",
       [](ConfigInput& in) {
         // A second folder under the first one; the expected message names the inner path first,
         // then the outer one.
         in.SyncFolders->push_back({home("/docs/sub"), "col-1", std::nullopt});
       },
       "folder " + home("/docs/sub") + " lies inside folder " + home("/docs")},
      {"a negative size limit", [](ConfigInput& in) { in.MaxFileSizeMb = -1; },
       "maxFileSizeMb must not be negative"},
      {"too many uploads at once", [](ConfigInput& in) { in.ParallelUploads = 9; },
       "parallelUploads must be between 1 and 8"},
  };
  for (const auto& c : cases) {
    ConfigInput in = folderEdit();
    c.change(in);
    auto merged = MergeConfig(stored(), in);
    // ASSERT_FALSE ends the case before error() is read, since no error exists on a success.
    ASSERT_FALSE(merged) << c.name;
    EXPECT_EQ(merged.error().message(), c.error) << c.name;
  }
  // With no key stored there is nothing to carry over.
  cfg::Config keyless = stored();
  keyless.APIKey.clear();
  ConfigInput in = folderEdit();
  in.ServerURL = "https://elsewhere";
  // The address changes with no key given, and the merged key stays empty, so nothing is refused.
  EXPECT_TRUE(MergeConfig(keyless, in));
}

// The connection keys: absent ones stay, set ones are checked, a fingerprint
// is kept in its shown form, and a stored CA file gone since does not block
// saving the rest.
TEST(ConfigMergeTest, ConnectionSettings) {
  // The CA file path is never created, and the proxy and upload limit are values the first merge
  // must keep.
  cfg::Config gone = stored();
  gone.CACertFile = home("/gone.pem");
  gone.Proxy = "none";
  gone.UploadLimitKBps = 64;
  ConfigInput in = folderEdit();
  // Sending back the same stored CA path is accepted although the file is missing. A different
  // missing path, in the refused list below, is not.
  in.CACertFile = gone.CACertFile;
  auto kept = MergeConfig(gone, in);
  ASSERT_TRUE(kept) << kept.error().message();
  EXPECT_EQ(kept->CACertFile, gone.CACertFile);
  EXPECT_EQ(kept->Proxy, "none");
  EXPECT_EQ(kept->UploadLimitKBps, 64);

  // A 64-digit lowercase fingerprint is stored in upper case and split into colon-separated pairs,
  // as the prefix AB:CC:CC: shows.
  in.TrustedCertSha256 = "ab" + std::string(62, 'c');
  in.Proxy = "socks5://127.0.0.1:1080";
  // A limit of 0 is kept as 0, and an empty CA path clears the stored one.
  in.UploadLimitKBps = 0;
  in.CACertFile = "";
  auto set = MergeConfig(gone, in);
  ASSERT_TRUE(set) << set.error().message();
  EXPECT_EQ(set->TrustedCertSha256.substr(0, 9), "AB:CC:CC:");
  EXPECT_EQ(set->Proxy, "socks5://127.0.0.1:1080");
  EXPECT_EQ(set->UploadLimitKBps, 0);
  EXPECT_EQ(set->CACertFile, "");

  // Each entry changes one connection key of a fresh folderEdit merged onto stored(), and must
  // fail with exactly the paired message.
  const std::pair<std::function<void(ConfigInput&)>, std::string> refused[] = {
      {[](ConfigInput& i) { i.CACertFile = home("/missing.pem"); },
       "caCertFile " + home("/missing.pem") + " does not exist"},
      {[](ConfigInput& i) { i.TrustedCertSha256 = "12:34"; },
       "trustedCertSha256 must be a SHA-256 fingerprint (64 hexadecimal digits): 12:34"},
      {[](ConfigInput& i) { i.Proxy = "https://proxy"; },
       "proxy must be \"system\", \"none\" or an http:// or socks5:// address: https://proxy"},
      {[](ConfigInput& i) { i.UploadLimitKBps = -5; }, "uploadLimitKbps must not be negative"},
  };
  for (const auto& [change, error] : refused) {
    ConfigInput bad = folderEdit();
    change(bad);
    auto merged = MergeConfig(stored(), bad);
    ASSERT_FALSE(merged) << error;
    EXPECT_EQ(merged.error().message(), error);
  }
}

// Every upload gets its part of the limit, so the parallel ones together
// stay under it.
TEST(ConnectionOptionsTest, TheUploadLimitIsSharedByTheParallelUploads) {
  cfg::Config c = stored();
  c.TrustedCertSha256 = "AB";
  c.Proxy = "http://127.0.0.1:3128";
  // stored() sets no upload limit, so the rate for each upload comes out as 0.
  EXPECT_EQ(ConnectionOf(c).uploadBytesPerSecond, 0);
  EXPECT_EQ(ConnectionOf(c).proxy, c.Proxy);
  // The fingerprint is passed through as stored, without being regrouped.
  EXPECT_EQ(ConnectionOf(c).trustedCertSha256, "AB");
  c.UploadLimitKBps = 1000;
  c.ParallelUploads = 4;
  // 1000 KBps is 1000 × 1024 = 1,024,000 bytes per second; shared by 4 uploads that is 256,000
  // each.
  EXPECT_EQ(ConnectionOf(c).uploadBytesPerSecond, 256000);
  c.ParallelUploads = 1;
  // A single upload gets the whole 1,024,000.
  EXPECT_EQ(ConnectionOf(c).uploadBytesPerSecond, 1024000);
}

}  // namespace
}  // namespace kivrel::app

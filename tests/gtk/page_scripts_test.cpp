// Which addresses the desktop shell takes for the page.
#include <gtest/gtest.h>

#include "shell/gtk/page_scripts.h"

namespace kivrel::shell {
namespace {

// Only the exact host app counts as the page, so application and app.evil do not. http(s) in any
// letter case and mailto are external, while file: and javascript: are neither.
TEST(PageScriptsTest, OnlyOurOriginIsThePage) {
  struct Case {
    const char* uri;
    bool page, external;
  } cases[] = {
      {"kivrel://app/", true, false},          {"kivrel://app/assets/index.js", true, false},
      {"kivrel://application/", false, false}, {"kivrel://app.evil/", false, false},
      {"https://example.com/", false, true},   {"HTTP://example.com/", false, true},
      {"mailto:a@b.c", false, true},           {"file:///etc/passwd", false, false},
      {"javascript:alert(1)", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsPageURI(c.uri), c.page) << c.uri;
    EXPECT_EQ(IsExternalLink(c.uri), c.external) << c.uri;
  }
  // Only blobs made by the page's own origin count, with the prefix in any case; a bare "blob:"
  // does not, nor does the plain page URL.
  for (const char* uri : {"blob:kivrel://app/6f1c", "BLOB:kivrel://app/x"})
    EXPECT_TRUE(IsPageBlobURI(uri)) << uri;
  for (const char* uri :
       {"blob:https://example.com/6f1c", "blob:kivrel://app.evil/x", "kivrel://app/", "blob:"})
    EXPECT_FALSE(IsPageBlobURI(uri)) << uri;
}

}  // namespace
}  // namespace kivrel::shell

// Which addresses the desktop shell takes for the page.
#include <gtest/gtest.h>

#include "shell/gtk/page_scripts.h"

namespace kivrel::shell {
namespace {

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
}

}  // namespace
}  // namespace kivrel::shell

/*
 * Checks that WithContentSecurityPolicy puts a Content-Security-Policy meta tag, built from
 * kContentSecurityPolicy, right after the opening head tag. The head tag is matched
 * case-insensitively and with attributes, a header tag does not count, and the meta is placed
 * first when no head exists or the input is empty.
 */
#include <string>

#include <gtest/gtest.h>

#include "shell/page/page_policy.h"

namespace kivrel::shell {
namespace {

TEST(PagePolicyTest, PolicyGoesRightAfterTheHeadTag) {
  const std::string meta =
      "<meta http-equiv=\"Content-Security-Policy\" content=\"" + std::string(kContentSecurityPolicy) + "\">";
  struct Case {
    std::string html, want;
  } cases[] = {
      {"<html><head><title>t</title></head></html>",
       "<html><head>" + meta + "<title>t</title></head></html>"},
      {"<HEAD lang=\"en\">x", "<HEAD lang=\"en\">" + meta + "x"},
      // <header> is not <head>; without a head the policy goes first.
      {"<body><header>h</header></body>", meta + "<body><header>h</header></body>"},
      {"", meta},
  };
  // The input HTML is streamed on failure so that the failing case is named.
  for (const auto& c : cases) EXPECT_EQ(WithContentSecurityPolicy(c.html), c.want) << c.html;
}

}  // namespace
}  // namespace kivrel::shell

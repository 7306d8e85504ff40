/*
 * Table checks of extension extraction and media-type lookup from a path: the extension is the
 * last dot of the last path element, lookup ignores case, and anything unknown or without an
 * extension falls back to application/octet-stream.
 */
#include <gtest/gtest.h>

#include "sync/media_type.h"

namespace kivrel::sync {
namespace {

TEST(FileExtension, TakesTheLastDotOfTheLastElement) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/d/report.pdf", ".pdf"}, {"/d/archive.tar.gz", ".gz"}, {"/d/.pdf", ".pdf"},
      {"/d/noext", ""},          {"/d.dir/noext", ""},         {"/d/x.pdf\\y", ""},
      {"/d/a.b\\c.txt", ".txt"}, {"/d/trailing.", "."},        {"Report.PDF", ".PDF"},
  };
  for (const auto& [path, want] : cases) EXPECT_EQ(FileExtension(path), want) << path;
}

TEST(MediaType, KnownTypesIgnoreCaseAndUnknownFallsBack) {
  EXPECT_EQ(MediaTypeForPath("/a/b.pdf"), "application/pdf");
  EXPECT_EQ(MediaTypeForPath("/a/B.PDF"), "application/pdf");
  EXPECT_EQ(MediaTypeForPath("/a/b.docx"),
            "application/vnd.openxmlformats-officedocument.wordprocessingml.document");
  EXPECT_EQ(MediaTypeForPath("/a/b.txt"), "text/plain; charset=utf-8");
  EXPECT_EQ(MediaTypeForPath("/a/b.eml"), "message/rfc822");
  // "b." has the unknown extension ".", and "b.pdf\\x" ends in an element with no dot.
  for (const char* p : {"/a/b.unknownext", "/a/noext", "/a/b.", "/a/b.pdf\\x"}) {
    EXPECT_EQ(MediaTypeForPath(p), "application/octet-stream") << p;
  }
}

}  // namespace
}  // namespace kivrel::sync

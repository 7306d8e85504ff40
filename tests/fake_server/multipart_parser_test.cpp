/*
 * Checks the streaming parser by feeding bodies in fixed-size slices, from one byte up to the
 * whole body, so delimiters and quoted escapes fall across chunk boundaries. It also checks that
 * malformed bodies are refused and that the boundary parameter is extracted from a Content-Type.
 */
#include "fake_server/multipart_parser.h"

#include <gtest/gtest.h>

#include <vector>

namespace kivrel::testing {
namespace {

// Collects each part's headers alongside its data, kept as one string per part.
struct Parsed {
  std::vector<PartHeaders> headers;
  std::vector<std::string> data;
  bool ok = false;
  std::string error;
};

// Feeds `body` in pieces of `step` bytes, so delimiters straddle chunks.
Parsed Parse(const std::string& boundary, const std::string& body, size_t step) {
  Parsed out;
  // begin opens a new data slot, so later data calls append to the current part; end needs no
  // action.
  MultipartParser p(boundary, {.begin =
                                   [&](const PartHeaders& h) {
                                     out.headers.push_back(h);
                                     out.data.emplace_back();
                                   },
                               .data = [&](std::string_view d) { out.data.back().append(d); },
                               .end = [] {}});
  bool ok = true;
  for (size_t i = 0; i < body.size() && ok; i += step) ok = p.Feed(std::string_view(body).substr(i, step));
  // Success needs every Feed to pass and Finish to have seen the closing delimiter.
  out.ok = ok && p.Finish();
  out.error = p.Error();
  return out;
}

TEST(MultipartParser, PartsSurviveAnyChunking) {
  // Near-delimiters and a NUL byte show that data is binary and that only the full CRLF, "--XB"
  // sequence ends a part.
  std::string content = "a\r\n--Bnot-quite\r\n-\r\n--B";  // looks like a delimiter but is not one
  content.push_back('\0');
  std::string body =
      "preamble\r\n--XB\r\n"
      "Content-Disposition: form-data; name=\"file\"; filename=\"q\\\"uo\\\\te.txt\"\r\n"
      "Content-Type: application/octet-stream\r\n\r\n" +
      content +
      "\r\n--XB\r\n"
      "Content-Disposition: form-data; name=\"collectionId\"\r\n\r\n"
      "col-1\r\n--XB--\r\nepilogue";
  // 100000 exceeds the body's length, so the last step feeds the whole body at once.
  for (size_t step : {1u, 2u, 3u, 7u, 64u, 100000u}) {
    SCOPED_TRACE(step);
    auto r = Parse("XB", body, step);
    ASSERT_TRUE(r.ok) << r.error;
    ASSERT_EQ(r.headers.size(), 2u);
    EXPECT_EQ(r.headers[0].name, "file");
    // The escaped quote and backslash in the filename are unescaped.
    EXPECT_EQ(r.headers[0].filename, "q\"uo\\te.txt");
    EXPECT_EQ(r.headers[0].contentType, "application/octet-stream");
    EXPECT_EQ(r.data[0], content);
    EXPECT_EQ(r.headers[1].name, "collectionId");
    EXPECT_FALSE(r.headers[1].filename.has_value());
    EXPECT_EQ(r.data[1], "col-1");
  }
}

TEST(MultipartParser, RejectsMalformedBodies) {
  struct Case {
    const char* what;
    std::string body;
  } cases[] = {
      {"no closing delimiter", "--B\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\nx\r\n--B"},
      {"truncated in a part", "--B\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\nxyz"},
      {"no disposition", "--B\r\nContent-Type: text/plain\r\n\r\nx\r\n--B--\r\n"},
      {"not form-data", "--B\r\nContent-Disposition: attachment; name=\"a\"\r\n\r\nx\r\n--B--\r\n"},
      {"garbage after delimiter",
       "--Bxyz\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\nx\r\n--B--\r\n"},
      {"empty", ""},
  };
  for (const auto& c : cases) {
    // Five-byte steps put the delimiters of these short bodies across chunk edges.
    auto r = Parse("B", c.body, 5);
    EXPECT_FALSE(r.ok) << c.what;
  }
}

TEST(MultipartParser, BoundaryParameter) {
  EXPECT_EQ(BoundaryOf("multipart/form-data; boundary=abc123"), "abc123");
  EXPECT_EQ(BoundaryOf("multipart/form-data; charset=utf-8; boundary=\"a b\""), "a b");
  EXPECT_EQ(BoundaryOf("multipart/form-data"), "");
}

}  // namespace
}  // namespace kivrel::testing

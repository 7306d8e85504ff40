/*
 * Writes a multipart/form-data body straight into the caller's buffer. Each part starts with a
 * boundary line and its headers, closed by a blank line. After that, the caller appends file
 * content or the writer appends a field's value, and the next boundary begins with the CRLF that
 * ends that content. started_ decides whether that CRLF is needed, and closed_ refuses every part
 * after Close. Boundaries come from a per-thread generator seeded once.
 */
#include "api/multipart.h"

#include <random>

namespace kivrel::api {
namespace {

// Opening the system's random device for every part cost more than the part
// itself; each thread seeds its own generator from it once, with 256 bits.
std::mt19937_64& boundaryEngine() {
  thread_local std::mt19937_64 engine = [] {
    std::random_device rd;
    std::seed_seq seed{rd(), rd(), rd(), rd(), rd(), rd(), rd(), rd()};
    return std::mt19937_64(seed);
  }();
  return engine;
}

// Each 64-bit draw supplies its low 60 bits as 15 hex digits, and four draws make the 60 digits.
std::string RandomBoundary() {
  std::mt19937_64& engine = boundaryEngine();
  std::string out;
  out.reserve(60);
  static constexpr char kHex[] = "0123456789abcdef";
  // 60 characters: the standard allows at most 70.
  for (int i = 0; i < 4; ++i) {
    uint64_t v = engine();
    for (int k = 0; k < 15; ++k, v >>= 4) out.push_back(kHex[v & 0xF]);
  }
  return out;
}

}  // namespace

std::string EscapeQuotes(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 8);
  for (char c : s) {
    switch (c) {
      case '\\':
      case '"':
        out.push_back('\\');
        out.push_back(c);
        break;
      case '\r':
        out.append("%0D");
        break;
      case '\n':
        out.append("%0A");
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

MultipartWriter::MultipartWriter(std::string& out) : MultipartWriter(out, RandomBoundary()) {}

MultipartWriter::MultipartWriter(std::string& out, std::string boundary)
    : out_(out), boundary_(std::move(boundary)) {}

Status MultipartWriter::beginPart(std::string_view headers) {
  if (closed_) return Fail("multipart: writer is closed");
  // No CRLF comes before the first boundary; each later boundary starts with the CRLF that ends
  // the previous part's content.
  out_.append(started_ ? "\r\n--" : "--");
  out_.append(boundary_);
  out_.append("\r\n");
  out_.append(headers);
  // The headers already end in CRLF, so this adds the blank line that closes the header block.
  out_.append("\r\n");
  started_ = true;
  return {};
}

Status MultipartWriter::CreateFormFile(std::string_view fieldName, std::string_view fileName) {
  std::string h = "Content-Disposition: form-data; name=\"" + EscapeQuotes(fieldName) + "\"; filename=\"" +
                  EscapeQuotes(fileName) + "\"\r\nContent-Type: application/octet-stream\r\n";
  return beginPart(h);
}

Status MultipartWriter::WriteField(std::string_view fieldName, std::string_view value) {
  std::string h = "Content-Disposition: form-data; name=\"" + EscapeQuotes(fieldName) + "\"\r\n";
  KIVREL_TRY(beginPart(h));
  out_.append(value);
  return {};
}

Status MultipartWriter::Close() {
  if (closed_) return Fail("multipart: writer is closed");
  // On a form with no parts, this writes just "--boundary--".
  out_.append(started_ ? "\r\n--" : "--");
  out_.append(boundary_);
  out_.append("--\r\n");
  closed_ = true;
  return {};
}

}  // namespace kivrel::api

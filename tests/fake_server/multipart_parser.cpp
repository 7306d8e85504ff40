/*
 * Parses multipart/form-data incrementally as a state machine: Feed appends each chunk to a
 * buffer, and Process moves through preamble, delimiter line, part headers and body until it needs
 * more input. Along the way it calls begin with each part's headers, data with body bytes, and end
 * when the part's closing delimiter is found. pos_ marks the bytes already consumed, and the
 * buffer is compacted once more than half of it is consumed. Failure is sticky: after Fail sets
 * the state, every later Feed returns false, and Finish succeeds only if the closing delimiter was
 * seen.
 */
#include "fake_server/multipart_parser.h"

#include <algorithm>

#include "fake_server/text.h"

namespace kivrel::testing {
namespace {

// Parameters of a header value such as `form-data; name="a"; filename="b\"c"`.
std::optional<std::string> Param(std::string_view value, std::string_view key) {
  // Scans the parameters after the first ';' in order and returns the first whose lowercased key
  // equals `key`, so `key` must be lower case. Quoted values drop backslash escapes and unquoted
  // values are trimmed; if no '=' remains, the result is nullopt. Example: in `form-data;
  // name="a"; filename="b\"c"`, the key "filename" yields b"c.
  size_t i = value.find(';');
  while (i != std::string_view::npos && i < value.size()) {
    ++i;
    while (i < value.size() && (value[i] == ' ' || value[i] == '\t')) ++i;
    size_t eq = value.find('=', i);
    if (eq == std::string_view::npos) return std::nullopt;
    std::string k = Lower(Trim(value.substr(i, eq - i)));
    size_t j = eq + 1;
    std::string v;
    if (j < value.size() && value[j] == '"') {
      ++j;
      while (j < value.size() && value[j] != '"') {
        // A backslash takes the next character literally, so an escaped quote does not end the
        // value.
        if (value[j] == '\\' && j + 1 < value.size()) ++j;
        v.push_back(value[j]);
        ++j;
      }
      // An unterminated quoted value runs to the end of the header value.
      ++j;  // closing quote
    } else {
      size_t end = value.find(';', j);
      v = std::string(
          Trim(value.substr(j, end == std::string_view::npos ? std::string_view::npos : end - j)));
      j = end == std::string_view::npos ? value.size() : end;
    }
    if (k == key) return v;
    i = value.find(';', j);
  }
  return std::nullopt;
}

}  // namespace

std::string BoundaryOf(std::string_view contentType) {
  auto b = Param(contentType, "boundary");
  // An absent boundary gives an empty string.
  return b ? *b : std::string();
}

MultipartParser::MultipartParser(std::string boundary, Callbacks callbacks)
    : boundary_(std::move(boundary)), delimiter_("\r\n--" + boundary_), cb_(std::move(callbacks)) {}

bool MultipartParser::Fail(std::string message) {
  state_ = State::Failed;
  error_ = std::move(message);
  return false;
}

bool MultipartParser::Feed(std::string_view chunk) {
  if (state_ == State::Failed) return false;
  if (state_ == State::Done) return true;  // epilogue is ignored
  // Compacting only when over half the buffer is consumed keeps the erases amortised while memory
  // stays near one chunk plus a held-back tail.
  if (pos_ > 0 && pos_ * 2 > buf_.size()) {
    buf_.erase(0, pos_);
    pos_ = 0;
  }
  buf_.append(chunk);
  return Process();
}

bool MultipartParser::Process() {
  for (;;) {
    std::string_view rest(buf_.data() + pos_, buf_.size() - pos_);
    switch (state_) {
      case State::Preamble: {
        // The first delimiter may open the body without a preceding CRLF.
        std::string_view first(delimiter_.data() + 2, delimiter_.size() - 2);
        // Waits until enough bytes have arrived to tell whether the body opens with the bare
        // delimiter.
        if (rest.size() < first.size()) return true;
        if (rest.starts_with(first)) {
          pos_ += first.size();
          state_ = State::AfterDelimiter;
          break;
        }
        size_t at = rest.find(delimiter_);
        if (at == std::string_view::npos) {
          // Preamble bytes are discarded, but the last delimiter-sized tail is kept so a delimiter
          // split across two chunks is still found.
          if (rest.size() > delimiter_.size()) pos_ += rest.size() - delimiter_.size();
          return true;
        }
        pos_ += at + delimiter_.size();
        state_ = State::AfterDelimiter;
        break;
      }
      case State::AfterDelimiter: {
        if (rest.size() < 2) return true;
        // "--" straight after a boundary marks the closing delimiter; anything after it is never
        // parsed.
        if (rest.starts_with("--")) {
          pos_ += 2;
          state_ = State::Done;
          return true;
        }
        // Transport padding may follow the delimiter before its CRLF.
        size_t crlf = rest.find("\r\n");
        if (crlf == std::string_view::npos) {
          // Up to 256 bytes are awaited for the line's CRLF before giving up. Example:
          // "--Bxyz\r\n" fails on the check below, because "xyz" is not whitespace.
          if (rest.size() > 256) return Fail("multipart: malformed delimiter line");
          return true;
        }
        if (Trim(rest.substr(0, crlf)).size() != 0) return Fail("multipart: malformed delimiter line");
        pos_ += crlf + 2;
        state_ = State::Headers;
        break;
      }
      case State::Headers: {
        size_t end = rest.find("\r\n\r\n");
        if (end == std::string_view::npos) {
          // An empty header block is still passed to ParseHeaders, which fails it for lacking
          // Content-Disposition.
          if (rest.starts_with("\r\n")) {  // a part without headers
            pos_ += 2;
            if (!ParseHeaders({})) return false;
            state_ = State::Body;
            break;
          }
          // Part headers larger than 64 KiB with no blank line are refused instead of being
          // buffered forever.
          if (rest.size() > 64 * 1024) return Fail("multipart: part headers too large");
          return true;
        }
        // The block keeps the last header's CRLF, so every line ParseHeaders splits ends the same
        // way.
        if (!ParseHeaders(rest.substr(0, end + 2))) return false;
        pos_ += end + 4;
        state_ = State::Body;
        break;
      }
      case State::Body: {
        size_t at = rest.find(delimiter_);
        if (at == std::string_view::npos) {
          // Keep a tail that may be the start of a delimiter.
          size_t safe = rest.size() >= delimiter_.size() ? rest.size() - (delimiter_.size() - 1) : 0;
          if (safe > 0) {
            if (cb_.data) cb_.data(rest.substr(0, safe));
            pos_ += safe;
          }
          return true;
        }
        if (at > 0 && cb_.data) cb_.data(rest.substr(0, at));
        // end fires only after the part's last data, once its delimiter is found.
        if (cb_.end) cb_.end();
        pos_ += at + delimiter_.size();
        state_ = State::AfterDelimiter;
        break;
      }
      case State::Done:
        return true;
      case State::Failed:
        return false;
    }
  }
}

// Only Content-Disposition and Content-Type are used; other headers are ignored but still need a
// colon. The disposition type is compared case-insensitively, and a repeated Content-Disposition
// overwrites the earlier one.
bool MultipartParser::ParseHeaders(std::string_view block) {
  PartHeaders h;
  bool disposition = false;
  while (!block.empty()) {
    size_t eol = block.find("\r\n");
    std::string_view line = block.substr(0, eol);
    block.remove_prefix(eol == std::string_view::npos ? block.size() : eol + 2);
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) return Fail("multipart: malformed part header");
    std::string key = Lower(Trim(line.substr(0, colon)));
    std::string_view value = Trim(line.substr(colon + 1));
    if (key == "content-disposition") {
      if (Lower(value.substr(0, value.find(';'))) != "form-data")
        return Fail("multipart: part is not form-data");
      auto name = Param(value, "name");
      if (!name) return Fail("multipart: part without a name");
      h.name = *name;
      h.filename = Param(value, "filename");
      disposition = true;
    } else if (key == "content-type") {
      h.contentType = std::string(value);
    }
  }
  if (!disposition) return Fail("multipart: part without Content-Disposition");
  if (cb_.begin) cb_.begin(h);
  return true;
}

bool MultipartParser::Finish() {
  if (state_ == State::Done) return true;
  // A parser that already failed keeps its original error message.
  if (state_ != State::Failed) Fail("multipart: body ends before the closing delimiter");
  return false;
}

}  // namespace kivrel::testing

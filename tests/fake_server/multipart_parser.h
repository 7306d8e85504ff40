// A streaming multipart/form-data parser: content arrives in chunks of any
// size and part data is handed on without holding the whole body.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace kivrel::testing {

struct PartHeaders {
  std::string name;
  std::optional<std::string> filename;
  std::string contentType;
};

class MultipartParser {
 public:
  struct Callbacks {
    std::function<void(const PartHeaders&)> begin;
    std::function<void(std::string_view)> data;
    std::function<void()> end;
  };
  MultipartParser(std::string boundary, Callbacks callbacks);

  // False once the input is malformed; Error() then says why.
  bool Feed(std::string_view chunk);
  // True when the closing delimiter was seen.
  bool Finish();
  const std::string& Error() const { return error_; }

 private:
  enum class State { Preamble, AfterDelimiter, Headers, Body, Done, Failed };
  bool Process();
  bool ParseHeaders(std::string_view block);
  bool Fail(std::string message);

  std::string boundary_;
  std::string delimiter_;  // "\r\n--" + boundary
  Callbacks cb_;
  std::string buf_;
  size_t pos_ = 0;
  State state_ = State::Preamble;
  std::string error_;
};

// The "boundary" parameter of a multipart Content-Type, or "" when absent.
std::string BoundaryOf(std::string_view contentType);

}  // namespace kivrel::testing

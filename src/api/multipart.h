// A multipart/form-data writer (RFC 7578) appending to a caller's buffer, so
// file content can be read straight into the request body.
#pragma once

#include <string>
#include <string_view>

#include "common/error.h"

namespace kivrel::api {

class MultipartWriter {
 public:
  // A random boundary of 60 hex digits.
  explicit MultipartWriter(std::string& out);
  MultipartWriter(std::string& out, std::string boundary);

  const std::string& Boundary() const { return boundary_; }
  std::string FormDataContentType() const { return "multipart/form-data; boundary=" + boundary_; }

  // Starts a file part; its content is then appended to the buffer directly.
  Status CreateFormFile(std::string_view fieldName, std::string_view fileName);
  Status WriteField(std::string_view fieldName, std::string_view value);
  // For a writer that carries on a form whose earlier parts went elsewhere.
  void ContinueAfterPart() { started_ = true; }
  // Writes the final boundary.
  Status Close();

 private:
  Status beginPart(std::string_view headers);
  std::string& out_;
  std::string boundary_;
  bool started_ = false;
  bool closed_ = false;
};

// Backslashes and double quotes escaped with a backslash; CR and LF, which
// would end the header line, percent-encoded.
std::string EscapeQuotes(std::string_view s);

}  // namespace kivrel::api

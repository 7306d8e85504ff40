// The ceilings of the browser-mode server. Each one answers with a status of
// its own and leaves every other connection alone.
#pragma once

#include <chrono>
#include <cstddef>

#include "common/byte_sizes.h"

namespace kivrel::shell {

struct HttpLimits {
  // The request target (414 above it; the request line is little more).
  size_t maxTargetBytes = 8 * kKiB;
  // Request line and header lines together, also bounding a chunk-size line
  // (431 above it).
  size_t maxHeaderBytes = 64 * kKiB;
  // A bridge call's body (413 above it); no other request's body is read.
  size_t maxBodyBytes = kMiB;
  // Nesting of arrays and objects in a call, checked on the text (400).
  int maxJsonDepth = 64;
  // Open connections, event streams included; later ones get 503.
  size_t maxConnections = 64;
  // A request's head must arrive within this from the moment the server
  // waits for it, which also ends idle keep-alive connections.
  std::chrono::milliseconds headerTimeout{10'000};
  // A call's body, and each answer or event written.
  std::chrono::milliseconds bodyTimeout{30'000};
  std::chrono::milliseconds writeTimeout{30'000};
  // Events waiting for one slow stream; beyond this the stream is dropped.
  size_t maxStreamBacklogBytes = kMiB;
  // A comment line on an idle event stream.
  std::chrono::milliseconds streamKeepAlive{15'000};
};

}  // namespace kivrel::shell

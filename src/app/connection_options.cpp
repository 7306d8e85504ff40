/*
 * Builds the API client's connection options from the configuration, copying the certificate and
 * proxy settings and splitting the upload limit evenly across the parallel uploads.
 */
#include "app/connection_options.h"

#include <algorithm>

namespace kivrel::app {

api::ConnectionOptions ConnectionOf(const config::Config& c) {
  api::ConnectionOptions out;
  out.caCertFile = c.CACertFile;
  out.trustedCertSha256 = c.TrustedCertSha256;
  out.proxy = c.Proxy;
  if (c.UploadLimitKBps > 0) {
    const int64_t parallel = std::max<int64_t>(c.ParallelUploads, 1);
    // E.g. 100 KB/s with 4 parallel uploads gives 102400 / 4 = 25600 bytes/s each; the floor of 1
    // keeps a tiny limit from reaching 0.
    out.uploadBytesPerSecond = std::max<int64_t>(c.UploadLimitKBps * 1024 / parallel, 1);
  }
  return out;
}

}  // namespace kivrel::app

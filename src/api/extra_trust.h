// Trust beyond the system's for one client: the certificates of a CA file,
// and one server certificate named by its SHA-256 fingerprint. They are
// asked only once the usual verification has failed, so they add trust and
// take none away; libcurl still checks the host name. One backend per TLS
// library: OpenSSL (extra_trust_openssl.cpp), Schannel (extra_trust_windows.cpp).
#pragma once

#include <curl/curl.h>

#include <memory>
#include <string>
#include <string_view>

#include "common/error.h"

namespace kivrel::api {

struct ExtraTrust;

// Reads the CA file (PEM) and takes the fingerprint; either may be empty.
Result<std::shared_ptr<const ExtraTrust>> LoadExtraTrust(const std::string& caCertFile,
                                                         std::string_view fingerprint);

// Makes the handle's next connections consult `trust`, which must outlive them.
Status ApplyExtraTrust(CURL* easy, const ExtraTrust& trust);

// The SHA-256 fingerprint of a PEM certificate, "AB:CD:...".
Result<std::string> FingerprintOfPem(std::string_view pem);

}  // namespace kivrel::api

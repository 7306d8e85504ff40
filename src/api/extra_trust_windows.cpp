#include "api/extra_trust.h"

namespace kivrel::api {

// Schannel verifies inside Windows and offers no hook for it: trust is the
// system store's only, and a configured extra trust fails loudly rather than
// being dropped.
struct ExtraTrust {};

namespace {
constexpr const char* kUnsupported =
    "a CA certificate file or trusted certificate is not supported on Windows; add the certificate to the "
    "Windows certificate store instead";
}

Result<std::shared_ptr<const ExtraTrust>> LoadExtraTrust(const std::string& caCertFile,
                                                         std::string_view fingerprint) {
  if (!caCertFile.empty() || !fingerprint.empty()) return Fail(kUnsupported);
  return std::make_shared<const ExtraTrust>();
}

Status ApplyExtraTrust(CURL*, const ExtraTrust&) { return {}; }

Result<std::string> FingerprintOfPem(std::string_view) { return Fail(kUnsupported); }

}  // namespace kivrel::api

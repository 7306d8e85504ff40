// How the client reaches the server: extra trust, the proxy and the upload
// limit, with the checks a saved value must pass.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.h"

namespace kivrel::config {

struct Config;

// The proxy values that are not an address: the environment's proxy
// variables, or no proxy at all.
inline constexpr std::string_view kProxySystem = "system";
inline constexpr std::string_view kProxyNone = "none";

// A CA file larger than this is no certificate bundle.
inline constexpr int64_t kMaxCACertFileSize = 4 << 20;

// A SHA-256 fingerprint as shown to the user: 32 upper-case hex pairs joined
// by colons. Colons, spaces and letter case of the input do not count;
// nullopt when it is not 64 hex digits.
std::optional<std::string> NormalizeFingerprint(std::string_view text);

// A fingerprint the user gave, in its shown form; a clear error when it is none.
Result<std::string> ParseFingerprint(std::string_view text);

// "system", "none", or an http://, socks5:// or socks5h:// address with a host,
// an optional port and no credentials (they would sit in the file in the clear).
Status ValidateProxy(std::string_view proxy);

// An absolute path to a readable file holding at least one PEM certificate.
Status ValidateCACertFile(const std::string& path);

// "uploadLimitKbps must not be negative" unless it is not.
Status ValidateUploadLimit(int64_t kbps);

// The connection keys of `cfg`; the first problem is returned.
Status ValidateConnection(const Config& cfg);

}  // namespace kivrel::config

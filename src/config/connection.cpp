/*
 * Checks the connection keys of the configuration. A fingerprint is normalized to its shown form.
 * The proxy is split by hand into scheme, host and port. The CA file is read under a size cap and
 * searched for a PEM header. ValidateConnection stops at the first failure and skips an empty CA
 * file or fingerprint as unset.
 */
#include "config/connection.h"

#include <algorithm>
#include <charconv>

#include "common/path.h"
#include "config/config.h"
#include "config/fs_util.h"

namespace kivrel::config {

namespace {

// Folds ASCII only, independent of the locale, which is enough for scheme names.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equalFold(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lower(x) == lower(y); });
}

bool validPort(std::string_view port) {
  unsigned value = 0;
  // from_chars rejects signs and leading blanks, and the end check rejects trailing text such as
  // "80x". An out-of-range number sets ec, and 0 or anything above 65535 fails the range test.
  auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
  return !port.empty() && ec == std::errc() && end == port.data() + port.size() && value >= 1 &&
         value <= 65535;
}

}  // namespace

std::optional<std::string> NormalizeFingerprint(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string digits;
  for (char c : text) {
    // Separators are dropped wherever they appear, so "ab:cd" and "AB CD" give the same digits.
    if (c == ':' || c == ' ') continue;
    // Only a-f are raised; any other letter stays as it is and fails the table lookup below.
    const char up = c >= 'a' && c <= 'f' ? static_cast<char>(c - 'a' + 'A') : c;
    if (std::string_view(kHex).find(up) == std::string_view::npos) return std::nullopt;
    digits.push_back(up);
  }
  // 64 digits give 32 pairs joined by 31 colons, 95 characters in all.
  if (digits.size() != 64) return std::nullopt;
  std::string out;
  for (size_t i = 0; i < digits.size(); i += 2) {
    if (i > 0) out.push_back(':');
    out.append(digits, i, 2);
  }
  return out;
}

Result<std::string> ParseFingerprint(std::string_view text) {
  auto shown = NormalizeFingerprint(text);
  if (!shown)
    return Failf("trustedCertSha256 must be a SHA-256 fingerprint (64 hexadecimal digits): {}", text);
  return *shown;
}

Status ValidateProxy(std::string_view proxy) {
  // The two keywords must match exactly, letter case included, unlike the scheme.
  if (proxy == kProxySystem || proxy == kProxyNone) return {};
  const auto bad = [&] {
    return Failf(R"(proxy must be "system", "none" or an http:// or socks5:// address: {})", proxy);
  };
  const size_t sep = proxy.find("://");
  if (sep == std::string_view::npos) return bad();
  const std::string_view scheme = proxy.substr(0, sep);
  if (!equalFold(scheme, "http") && !equalFold(scheme, "socks5") && !equalFold(scheme, "socks5h"))
    return bad();
  std::string_view rest = proxy.substr(sep + 3);
  if (rest.ends_with('/')) rest.remove_suffix(1);
  if (rest.find('@') != std::string_view::npos)
    return Fail("proxy address must not hold a user name or password");
  std::string_view host = rest;
  std::string_view port;
  // This handles a bracketed IPv6 literal, whose colons are not a port separator; the host keeps
  // its brackets. For example, "[::1]:3128" gives host "[::1]" and port "3128".
  if (rest.starts_with('[')) {
    const size_t close = rest.find(']');
    if (close == std::string_view::npos) return bad();
    host = rest.substr(0, close + 1);
    std::string_view after = rest.substr(close + 1);
    if (!after.empty() && !after.starts_with(':')) return bad();
    if (!after.empty()) port = after.substr(1);
    // "[::1]:" with an empty port is rejected, as "host:" is below.
    if (after == ":") return bad();
  } else if (const size_t colon = rest.rfind(':'); colon != std::string_view::npos) {
    host = rest.substr(0, colon);
    port = rest.substr(colon + 1);
    if (port.empty()) return bad();
  }
  // The host is rejected if it contains characters that would start a path, query or fragment, a
  // percent escape or a blank.
  const bool hostOk = !host.empty() && host.find_first_of("/?#% \t") == std::string_view::npos;
  if (!hostOk || (!port.empty() && !validPort(port))) return bad();
  return {};
}

Status ValidateCACertFile(const std::string& path) {
  if (!IsAbsolutePath(path)) return Failf("caCertFile must be an absolute path: {}", path);
  auto data = ReadFileLimited(path, kMaxCACertFileSize);
  if (!data) return FailWrap(fmt::format("caCertFile {} cannot be read", path), data.error());
  // A missing file comes back as an empty optional rather than an error, so it gets its own
  // message here.
  if (!*data) return Failf("caCertFile {} does not exist", path);
  // Only the header is looked for; the certificates themselves are not parsed here.
  if ((*data)->find("-----BEGIN CERTIFICATE-----") == std::string::npos)
    return Failf("caCertFile {} holds no PEM certificate", path);
  return {};
}

Status ValidateUploadLimit(int64_t kbps) {
  if (kbps < 0) return Fail("uploadLimitKbps must not be negative");
  return {};
}

Status ValidateConnection(const Config& cfg) {
  if (!cfg.CACertFile.empty()) KIVREL_TRY(ValidateCACertFile(cfg.CACertFile));
  if (!cfg.TrustedCertSha256.empty()) KIVREL_TRY(ParseFingerprint(cfg.TrustedCertSha256));
  KIVREL_TRY(ValidateProxy(cfg.Proxy));
  return ValidateUploadLimit(cfg.UploadLimitKBps);
}

}  // namespace kivrel::config

// Windows backend of the API key sealing: the user's data protection
// (DPAPI) holds the key, so a copied config.json opens for nobody else.
// <wincrypt.h> needs the types of <windows.h> first.
#include <windows.h>

#include <wincrypt.h>

#include <string>

#include "config_file/sealing.h"

namespace kivrel::config {
namespace {

// Ties the blobs to this use: another program of the same user that
// unprotects blobs blindly does not open ours.
constexpr char kEntropy[] = "Vorminthal-kivrel api key v1";

DATA_BLOB blobOf(std::string_view bytes) {
  return DATA_BLOB{static_cast<DWORD>(bytes.size()),
                   reinterpret_cast<BYTE*>(const_cast<char*>(bytes.data()))};
}

DATA_BLOB entropy() { return blobOf(std::string_view(kEntropy, sizeof kEntropy - 1)); }

// Owns a blob that the system allocated.
struct LocalBlob {
  DATA_BLOB blob{0, nullptr};
  ~LocalBlob() {
    if (blob.pbData != nullptr) {
      SecureZeroMemory(blob.pbData, blob.cbData);
      LocalFree(blob.pbData);
    }
  }
};

std::string toBase64(const DATA_BLOB& blob) {
  const DWORD flags = CRYPT_STRING_BASE64 | CRYPT_STRING_NOCRLF;
  DWORD len = 0;
  if (!CryptBinaryToStringA(blob.pbData, blob.cbData, flags, nullptr, &len)) return {};
  std::string out(len, '\0');
  if (!CryptBinaryToStringA(blob.pbData, blob.cbData, flags, out.data(), &len)) return {};
  out.resize(len);
  while (!out.empty() && (out.back() == '\0' || out.back() == '\r' || out.back() == '\n')) out.pop_back();
  return out;
}

bool fromBase64(std::string_view text, std::string& out) {
  if (text.empty()) return false;
  DWORD len = 0;
  const DWORD n = static_cast<DWORD>(text.size());
  if (!CryptStringToBinaryA(text.data(), n, CRYPT_STRING_BASE64, nullptr, &len, nullptr, nullptr))
    return false;
  out.assign(len, '\0');
  if (!CryptStringToBinaryA(text.data(), n, CRYPT_STRING_BASE64, reinterpret_cast<BYTE*>(out.data()), &len,
                            nullptr, nullptr))
    return false;
  out.resize(len);
  return true;
}

}  // namespace

Result<std::string> SealAPIKey(std::string_view plain) {
  DATA_BLOB in = blobOf(plain);
  DATA_BLOB extra = entropy();
  LocalBlob sealed;
  if (!CryptProtectData(&in, L"Vorminthal Kivrel API key", &extra, nullptr, nullptr,
                        CRYPTPROTECT_UI_FORBIDDEN, &sealed.blob)) {
    return Failf("data protection refused the key (error {})", GetLastError());
  }
  std::string text = toBase64(sealed.blob);
  if (text.empty()) return Fail("cannot encode the sealed key");
  return std::string(kSealedPrefix) + text;
}

Result<std::string> UnsealAPIKey(std::string_view sealed) {
  if (!IsSealed(sealed)) return Fail("value is not sealed");
  std::string bytes;
  if (!fromBase64(sealed.substr(kSealedPrefix.size()), bytes)) return Fail("sealed value is damaged");
  DATA_BLOB in = blobOf(bytes);
  DATA_BLOB extra = entropy();
  LocalBlob plain;
  if (!CryptUnprotectData(&in, nullptr, &extra, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &plain.blob)) {
    return Fail("sealed with another key");
  }
  return std::string(reinterpret_cast<const char*>(plain.blob.pbData), plain.blob.cbData);
}

}  // namespace kivrel::config

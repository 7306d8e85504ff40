// <bcrypt.h> needs the types of <windows.h> first.
#include <windows.h>

#include <bcrypt.h>

#include <cstdlib>

#include "sync/content_digest.h"

namespace kivrel::sync {

struct ContentHasher::State {
  BCRYPT_ALG_HANDLE alg = nullptr;
  BCRYPT_HASH_HANDLE hash = nullptr;
};

// The system's hash provider does not fail on valid arguments; if it ever
// did, a wrong digest could hide a change, so stop instead.
static void check(NTSTATUS status) {
  if (!BCRYPT_SUCCESS(status)) std::abort();
}

ContentHasher::ContentHasher() : state_(std::make_unique<State>()) {
  check(BCryptOpenAlgorithmProvider(&state_->alg, BCRYPT_SHA256_ALGORITHM, nullptr, 0));
  check(BCryptCreateHash(state_->alg, &state_->hash, nullptr, 0, nullptr, 0, 0));
}

ContentHasher::~ContentHasher() {
  if (state_->hash != nullptr) BCryptDestroyHash(state_->hash);
  if (state_->alg != nullptr) BCryptCloseAlgorithmProvider(state_->alg, 0);
}

void ContentHasher::Update(const char* data, size_t size) {
  // PUCHAR for input the call only reads.
  auto* bytes = reinterpret_cast<PUCHAR>(const_cast<char*>(data));
  while (size > 0) {
    const ULONG n = size > 0x40000000 ? 0x40000000 : static_cast<ULONG>(size);
    check(BCryptHashData(state_->hash, bytes, n, 0));
    bytes += n;
    size -= n;
  }
}

std::string ContentHasher::Final() {
  unsigned char digest[32];
  check(BCryptFinishHash(state_->hash, digest, sizeof digest, 0));
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : digest) {
    out += kHex[b >> 4];
    out += kHex[b & 0xf];
  }
  return out;
}

}  // namespace kivrel::sync

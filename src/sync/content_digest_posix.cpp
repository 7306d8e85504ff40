/*
 * Backs ContentHasher with libsodium's generic hash at its default output length, and returns the
 * digest as lower-case hex.
 */
#include <sodium.h>

#include <mutex>

#include "sync/content_digest.h"

namespace kivrel::sync {

struct ContentHasher::State {
  crypto_generichash_state hash;
};

ContentHasher::ContentHasher() : state_(std::make_unique<State>()) {
  static std::once_flag once;
  // sodium_init runs once per process whichever hasher is built first. Its result is ignored.
  std::call_once(once, [] { [[maybe_unused]] const int rc = sodium_init(); });
  crypto_generichash_init(&state_->hash, nullptr, 0, crypto_generichash_BYTES);
}

ContentHasher::~ContentHasher() = default;

void ContentHasher::Update(const char* data, size_t size) {
  crypto_generichash_update(&state_->hash, reinterpret_cast<const unsigned char*>(data), size);
}

std::string ContentHasher::Final() {
  unsigned char digest[crypto_generichash_BYTES];
  crypto_generichash_final(&state_->hash, digest, sizeof digest);
  // The buffer holds two hex characters per byte plus the terminator that sodium_bin2hex writes.
  char hex[sizeof digest * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
  return hex;
}

}  // namespace kivrel::sync

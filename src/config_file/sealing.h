// Sealing of the API key at rest. A sealed value is text: kSealedPrefix
// followed by base64 of what only this user on this machine can open.
// Linux (sealing_libsecret.cpp): libsodium secretbox under a random per-user
// key; base64(nonce || box). The key lives in the Secret Service when one
// answers, otherwise in a 0600 file under the user's data directory (never
// beside config.json).
// Windows (sealing_windows.cpp): the user's data protection (DPAPI); only
// IsSealed, SealAPIKey and UnsealAPIKey exist there.
#pragma once

#include <array>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.h"

namespace kivrel::config {

inline constexpr std::string_view kSealedPrefix = "kivrel-sealed:v1:";

using SealKey = std::array<unsigned char, 32>;

// A place that keeps the per-user key.
class KeyStore {
 public:
  virtual ~KeyStore() = default;
  // The key, or nullopt when none is stored yet.
  virtual Result<std::optional<SealKey>> Get() = 0;
  // Stores `key` unless one exists already; returns the key in effect.
  virtual Result<SealKey> PutIfAbsent(const SealKey& key) = 0;
};

// The file keeper: `path` is created 0600 (its folders 0700).
std::unique_ptr<KeyStore> NewFileKeyStore(std::string path);
// $XDG_DATA_HOME or ~/.local/share, then "Vorminthal-kivrel/seal.key"
// ("Vorminthal-kivrel-keys/seal.key" when that folder is the configuration
// directory itself).
Result<std::string> DefaultKeyFilePath();
// The Secret Service keeper, or nullptr when there is no session bus.
// Every exchange gives up after `timeout`.
std::unique_ptr<KeyStore> NewSecretServiceKeyStore(std::chrono::milliseconds timeout);

inline bool IsSealed(std::string_view value) { return value.starts_with(kSealedPrefix); }
std::string SealWith(const SealKey& key, std::string_view plain);
Result<std::string> UnsealWith(const SealKey& key, std::string_view sealed);

// Seals with the user's key, creating the key on first use.
Result<std::string> SealAPIKey(std::string_view plain);
// Unseals with whichever of the user's keys opens the value. Never creates a key.
Result<std::string> UnsealAPIKey(std::string_view sealed);

}  // namespace kivrel::config

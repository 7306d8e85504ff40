/*
 * Seals the API key on Linux with libsodium secretbox under a random 32-byte per-user key. Two
 * KeyStore implementations keep that key. One is a file read with O_NOFOLLOW and published through
 * WriteFileAtomic. The other is the Secret Service, reached through blocking libsecret calls that
 * run on a worker thread with a timeout. SealAPIKey tries the Secret Service first and falls back
 * to the file; UnsealAPIKey gathers whatever keys both hold and tries each. SealWith and
 * UnsealWith produce and read the text form: prefix, then base64 of nonce followed by box.
 */
#include "config_file/sealing.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include <libsecret/secret.h>
#include <sodium.h>

#include "common/unique_fd.h"
#include "config/fs_util.h"

namespace kivrel::config {
namespace {

// Function-local static initialisation runs sodium_init once, even under concurrent first calls;
// the result is not checked further.
void ensureSodium() {
  static const bool ok = sodium_init() >= 0;
  (void)ok;
}

SealKey randomKey() {
  ensureSodium();
  SealKey key;
  randombytes_buf(key.data(), key.size());
  return key;
}

// The encoded length includes the terminating NUL, which the resize trims. For example, 32 key
// bytes give a 45-byte buffer holding 44 characters.
std::string toBase64(const unsigned char* data, size_t len) {
  std::string out(sodium_base64_ENCODED_LEN(len, sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), data, len, sodium_base64_VARIANT_ORIGINAL);
  out.resize(std::strlen(out.c_str()));
  return out;
}

std::optional<std::vector<unsigned char>> fromBase64(std::string_view text) {
  // Capacity is len/4*3+3, enough for any decoded length; for example, 44 characters allow 36
  // bytes and yield 32. Text that libsodium rejects gives nullopt.
  std::vector<unsigned char> out(text.size() / 4 * 3 + 3);
  size_t len = 0;
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &len, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0) {
    return std::nullopt;
  }
  out.resize(len);
  return out;
}

// Falls back to comparing device and inode so different spellings of one folder match. If either
// stat fails, for example because a folder doesn't exist yet, the answer is false.
bool sameDirectory(const std::string& a, const std::string& b) {
  if (a == b) return true;
  struct stat sa {
  }, sb{};
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

// ---- file keeper ----

class FileKeyStore final : public KeyStore {
 public:
  explicit FileKeyStore(std::string path) : path_(std::move(path)) {}

  Result<std::optional<SealKey>> Get() override {
    // O_NOFOLLOW makes a symbolic link at the path fail to open instead of being read through.
    // Only ENOENT counts as "no key yet".
    UniqueFd fd(::open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!fd) {
      if (errno == ENOENT) return std::optional<SealKey>{};
      return Fail(ErrnoError("open", path_, errno));
    }
    SealKey key;
    unsigned char extra;
    ssize_t n = ::read(fd.get(), key.data(), key.size());
    // Reads exactly 32 bytes, then probes for one more. A short file or a longer one is reported
    // as damaged; errno is captured before anything can overwrite it.
    ssize_t more = n == static_cast<ssize_t>(key.size()) ? ::read(fd.get(), &extra, 1) : 0;
    int err = errno;
    if (n < 0 || more < 0) return Fail(ErrnoError("read", path_, err));
    if (n != static_cast<ssize_t>(key.size()) || more != 0) return Failf("key file {} is damaged", path_);
    return std::optional<SealKey>{key};
  }

  Result<SealKey> PutIfAbsent(const SealKey& key) override {
    auto current = Get();
    if (current) {
      if (const auto& existing = *current) return *existing;
    }
    // Any Get failure, not only a damaged file, selects Publish::Replace; a readable existing key
    // has already been returned above.
    const bool damaged = !current.has_value();
    const std::string dir = Dirname(path_);
    KIVREL_TRY(MakeDirs(dir, 0700));
    // link() refuses to replace a key another process just created; a damaged
    // file opens nothing, so it may be replaced.
    KIVREL_TRY(WriteFileAtomic(path_, std::string_view(reinterpret_cast<const char*>(key.data()), key.size()),
                               0600, damaged ? Publish::Replace : Publish::KeepExisting));
    // The key is re-read rather than taking `key` as given, so when another process published
    // first, its key is the one returned.
    auto stored = Get();
    if (!stored) return Fail(stored.error());
    const auto& kept = *stored;
    if (!kept) return Failf("key file {} vanished", path_);
    return *kept;
  }

 private:
  std::string path_;
};

// ---- Secret Service keeper ----

const SecretSchema* keySchema() {
  // Created once and kept for the life of the process. Lookups match on the single string
  // attribute "purpose".
  static const SecretSchema* schema =
      secret_schema_new("com.ostrevanne.Vorminthal.kivrel.SealKey", SECRET_SCHEMA_NONE, "purpose",
                        SECRET_SCHEMA_ATTRIBUTE_STRING, static_cast<char*>(nullptr));
  return schema;
}

constexpr const char* kPurpose = "api-key-seal";

struct Outcome {
  bool ok = false;
  std::string value;  // the secret on lookup; empty when none
  std::string error;
};

// Runs one blocking libsecret exchange on a thread of its own and gives up
// after `timeout`, cancelling it, so a silent bus never hangs the caller.
Outcome runBounded(std::chrono::milliseconds timeout, std::function<Outcome(GCancellable*)> fn) {
  // Held through shared_ptr so a detached worker can still write into it after runBounded has
  // returned.
  struct Shared {
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
    Outcome outcome;
  };
  auto shared = std::make_shared<Shared>();
  GCancellable* cancellable = g_cancellable_new();
  (g_object_ref)(cancellable);  // one reference for the worker
  std::thread worker([shared, cancellable, fn = std::move(fn)] {
    Outcome out = fn(cancellable);
    g_object_unref(cancellable);
    std::lock_guard lock(shared->mu);
    shared->outcome = std::move(out);
    shared->done = true;
    shared->cv.notify_all();
  });
  std::unique_lock lock(shared->mu);
  // After `timeout` the call is cancelled and gets one more second. With the 3000 ms timeout, a
  // caller waits about 4 s at most before the worker is detached with its own references.
  if (!shared->cv.wait_for(lock, timeout, [&] { return shared->done; })) {
    g_cancellable_cancel(cancellable);
    if (!shared->cv.wait_for(lock, std::chrono::seconds(1), [&] { return shared->done; })) {
      lock.unlock();
      worker.detach();
      g_object_unref(cancellable);
      return Outcome{false, "", "secret service did not answer"};
    }
  }
  lock.unlock();
  worker.join();
  g_object_unref(cancellable);
  // A failure that carries no message still reports the generic "secret service failed" text.
  if (!shared->outcome.ok && shared->outcome.error.empty()) shared->outcome.error = "secret service failed";
  return shared->outcome;
}

std::string takeError(GError* error) {
  // Frees the GError after copying its text; a null error or null message gives "unknown error".
  std::string text = error != nullptr && error->message != nullptr ? error->message : "unknown error";
  if (error != nullptr) g_error_free(error);
  return text;
}

class SecretServiceKeyStore final : public KeyStore {
 public:
  explicit SecretServiceKeyStore(std::chrono::milliseconds timeout) : timeout_(timeout) {}

  Result<std::optional<SealKey>> Get() override {
    Outcome out = runBounded(timeout_, [](GCancellable* c) {
      GError* error = nullptr;
      gchar* secret = secret_password_lookup_sync(keySchema(), c, &error, "purpose", kPurpose,
                                                  static_cast<char*>(nullptr));
      if (error != nullptr) return Outcome{false, "", takeError(error)};
      Outcome o{true, secret != nullptr ? secret : "", ""};
      if (secret != nullptr) secret_password_free(secret);
      return o;
    });
    if (!out.ok) return Fail(out.error);
    // An empty secret counts as no key. A stored one must be base64 of exactly 32 bytes, and the
    // decoded copies are zeroed after use.
    if (out.value.empty()) return std::optional<SealKey>{};
    auto bytes = fromBase64(out.value);
    sodium_memzero(out.value.data(), out.value.size());
    SealKey key;
    if (!bytes || bytes->size() != key.size()) return Fail("stored key in the secret service is damaged");
    std::memcpy(key.data(), bytes->data(), key.size());
    sodium_memzero(bytes->data(), bytes->size());
    return std::optional<SealKey>{key};
  }

  // Unlike the file keeper, a Get failure is returned and nothing is replaced. On success the
  // given key is returned without re-reading it.
  Result<SealKey> PutIfAbsent(const SealKey& key) override {
    auto current = Get();
    if (!current) return Fail(current.error());
    if (const auto& stored = *current) return *stored;
    std::string encoded = toBase64(key.data(), key.size());
    Outcome out = runBounded(timeout_, [encoded](GCancellable* c) {
      GError* error = nullptr;
      gboolean stored = secret_password_store_sync(keySchema(), SECRET_COLLECTION_DEFAULT,
                                                   "Vorminthal Kivrel configuration key", encoded.c_str(), c,
                                                   &error, "purpose", kPurpose, static_cast<char*>(nullptr));
      if (error != nullptr) return Outcome{false, "", takeError(error)};
      return Outcome{stored != FALSE, "", stored != FALSE ? "" : "secret service refused the key"};
    });
    sodium_memzero(encoded.data(), encoded.size());
    if (!out.ok) return Fail(out.error);
    return key;
  }

 private:
  std::chrono::milliseconds timeout_;
};

// Applies separately to each exchange, lookup or store.
constexpr std::chrono::milliseconds kSecretServiceTimeout{3000};

}  // namespace

std::unique_ptr<KeyStore> NewFileKeyStore(std::string path) {
  return std::make_unique<FileKeyStore>(std::move(path));
}

Result<std::string> DefaultKeyFilePath() {
  std::string base;
  const char* data = std::getenv("XDG_DATA_HOME");
  const char* home = std::getenv("HOME");
  // XDG_DATA_HOME is used only when absolute. Otherwise, for example, HOME=/home/u gives
  // /home/u/.local/share/Vorminthal-kivrel/seal.key.
  if (data != nullptr && data[0] == '/') {
    base = data;
  } else if (home != nullptr && home[0] != '\0') {
    base = std::string(home) + "/.local/share";
  } else {
    return Fail("no data directory: HOME is not set");
  }
  std::string dir = JoinPath(base, "Vorminthal-kivrel");
  // Never beside config.json, even when both directories coincide: a copy
  // of the configuration folder must not carry the key that opens it.
  auto configDir = ConfigDirLocation();
  if (configDir && sameDirectory(*configDir, dir)) dir = JoinPath(base, "Vorminthal-kivrel-keys");
  return JoinPath(dir, "seal.key");
}

std::unique_ptr<KeyStore> NewSecretServiceKeyStore(std::chrono::milliseconds timeout) {
  // Checks only that the variable is set; no connection is tried until the first exchange.
  const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (bus == nullptr || bus[0] == '\0') return nullptr;
  return std::make_unique<SecretServiceKeyStore>(timeout);
}

std::string SealWith(const SealKey& key, std::string_view plain) {
  ensureSodium();
  // Layout is nonce (24 bytes), then MAC (16), then ciphertext. For example, a 40-byte key gives
  // 80 bytes, which become 108 base64 characters after the prefix.
  std::vector<unsigned char> buf(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + plain.size());
  randombytes_buf(buf.data(), crypto_secretbox_NONCEBYTES);
  crypto_secretbox_easy(buf.data() + crypto_secretbox_NONCEBYTES,
                        reinterpret_cast<const unsigned char*>(plain.data()), plain.size(), buf.data(),
                        key.data());
  return std::string(kSealedPrefix) + toBase64(buf.data(), buf.size());
}

Result<std::string> UnsealWith(const SealKey& key, std::string_view sealed) {
  ensureSodium();
  if (!IsSealed(sealed)) return Fail("value is not sealed");
  auto bytes = fromBase64(sealed.substr(kSealedPrefix.size()));
  // At least 40 decoded bytes are needed for a nonce and a MAC; the plaintext is the box length
  // minus 16.
  if (!bytes || bytes->size() < crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES) {
    return Fail("sealed value is damaged");
  }
  const size_t boxLen = bytes->size() - crypto_secretbox_NONCEBYTES;
  std::string plain(boxLen - crypto_secretbox_MACBYTES, '\0');
  if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(plain.data()),
                                 bytes->data() + crypto_secretbox_NONCEBYTES, boxLen, bytes->data(),
                                 key.data()) != 0) {
    return Fail("sealed with another key");
  }
  return plain;
}

Result<std::string> SealAPIKey(std::string_view plain) {
  std::string secretServiceError;
  if (auto ss = NewSecretServiceKeyStore(kSecretServiceTimeout)) {
    // A fresh random key is drawn on each call but stored only when none exists yet. A Secret
    // Service failure falls through to the file keeper, and its message is kept for the combined
    // error.
    auto key = ss->PutIfAbsent(randomKey());
    if (key) return SealWith(*key, plain);
    secretServiceError = key.error().message();
  }
  auto path = DefaultKeyFilePath();
  if (!path) return Fail(path.error());
  auto key = NewFileKeyStore(*path)->PutIfAbsent(randomKey());
  if (!key) {
    if (!secretServiceError.empty())
      return Failf("{} (secret service: {})", key.error().message(), secretServiceError);
    return Fail(key.error());
  }
  return SealWith(*key, plain);
}

Result<std::string> UnsealAPIKey(std::string_view sealed) {
  std::vector<SealKey> keys;
  std::vector<std::string> problems;
  if (auto ss = NewSecretServiceKeyStore(kSecretServiceTimeout)) {
    auto key = ss->Get();
    if (!key) {
      problems.push_back("secret service: " + key.error().message());
    } else if (const auto& found = *key) {
      keys.push_back(*found);
    }
  }
  if (auto path = DefaultKeyFilePath(); path) {
    auto key = NewFileKeyStore(*path)->Get();
    if (!key) {
      problems.push_back(key.error().message());
    } else if (const auto& found = *key) {
      keys.push_back(*found);
    }
  } else {
    problems.push_back(path.error().message());
  }
  std::string lastError = "no key of this user was found";
  // The Secret Service key is tried before the file key. The loop stops on "sealed value is
  // damaged", since bad base64 fails the same way under every key. Keeper problems are then
  // appended, e.g. "sealed with another key; secret service: …".
  for (const SealKey& key : keys) {
    auto plain = UnsealWith(key, sealed);
    if (plain) return plain;
    lastError = plain.error().message();
    if (lastError == "sealed value is damaged") break;
  }
  for (const auto& p : problems) lastError += "; " + p;
  return Fail(lastError);
}

}  // namespace kivrel::config

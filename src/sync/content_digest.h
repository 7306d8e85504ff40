// The digest of a file's content, kept for files uploaded while they may
// still change: BLAKE2b-256 (libsodium) on Linux, SHA-256 (BCrypt) on
// Windows, as lower-case hex. A store only ever compares digests made by the
// platform it lives on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <streambuf>
#include <string>

#include "common/error.h"
#include "sync/file_time.h"

namespace kivrel::sync {

// One digest being computed; one backend per platform.
class ContentHasher {
 public:
  ContentHasher();
  ~ContentHasher();
  ContentHasher(const ContentHasher&) = delete;
  ContentHasher& operator=(const ContentHasher&) = delete;

  void Update(const char* data, size_t size);
  // The digest in hex; the hasher is used up.
  std::string Final();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Reads through `inner` and hashes what passes, so an upload yields the
// digest of exactly the bytes it sent. Seeks (a size probe, a rewind for a
// resend) are passed on; bytes read again are hashed once, and a skip
// forward leaves no digest.
class DigestingBuf : public std::streambuf {
 public:
  explicit DigestingBuf(std::streambuf& inner) : inner_(inner) {}

  // The digest when bytes 0 to `size` were all read, in order; else none.
  std::optional<std::string> Digest(int64_t size);

 protected:
  int_type underflow() override;
  pos_type seekoff(off_type off, std::ios_base::seekdir dir, std::ios_base::openmode which) override;
  pos_type seekpos(pos_type pos, std::ios_base::openmode which) override;

 private:
  std::streambuf& inner_;
  ContentHasher hasher_;
  int64_t innerPos_ = 0;  // where `inner_` reads next
  int64_t hashed_ = 0;    // bytes 0 to here are hashed
  bool gap_ = false;      // a byte was skipped
  char buf_[64 * 1024]{};
};

// The digest of the file at `path` as it is now, when its modification time
// and size still are `mtime` and `size`; none when they are not.
Result<std::optional<std::string>> FileDigest(const std::string& path, const FileTime& mtime, int64_t size);

}  // namespace kivrel::sync

/*
 * Computes content digests in two ways. DigestingBuf hashes the bytes an upload stream pulls
 * through it, and tracks how far the hashed prefix reaches, so bytes read again after a seek are
 * not hashed twice. FileDigest reads a whole file by itself. It gives no digest when the opened
 * file's time or size, or the number of bytes actually read, differ from what the caller expects.
 */
#include "sync/content_digest.h"

#include <ext/stdio_filebuf.h>

#include <vector>

#include "common/byte_sizes.h"

#include "sync/upload_source.h"

namespace kivrel::sync {

std::optional<std::string> DigestingBuf::Digest(int64_t size) {
  // A digest exists only when the hashed prefix is exactly `size` long with no gap. An upload that
  // stopped at byte 500 of 1000 gives none.
  if (gap_ || hashed_ != size) return std::nullopt;
  return hasher_.Final();
}

DigestingBuf::int_type DigestingBuf::underflow() {
  const std::streamsize n = inner_.sgetn(buf_, sizeof buf_);
  if (n <= 0) return traits_type::eof();
  const int64_t start = innerPos_;
  innerPos_ += n;
  // Worked case: hashed_ is 100 and a read of 100 bytes starts at 40, so innerPos_ becomes 140 and
  // only bytes 100 to 140 are hashed, from buf_ + 60. A read starting at 150 leaves bytes 100 to
  // 150 unseen, so gap_ is set.
  if (start > hashed_) {
    gap_ = true;
  } else if (innerPos_ > hashed_) {
    hasher_.Update(buf_ + (hashed_ - start), static_cast<size_t>(innerPos_ - hashed_));
    hashed_ = innerPos_;
  }
  setg(buf_, buf_, buf_ + n);
  return traits_type::to_int_type(buf_[0]);
}

DigestingBuf::pos_type DigestingBuf::seekoff(off_type off, std::ios_base::seekdir dir,
                                             std::ios_base::openmode which) {
  // The inner position runs ahead of ours by what is buffered and unread.
  if (dir == std::ios_base::cur) off -= egptr() - gptr();
  const pos_type to = inner_.pubseekoff(off, dir, which);
  // Emptying the get area makes the next read call underflow at the new inner position instead of
  // returning stale buffered bytes.
  setg(buf_, buf_, buf_);
  // A failed seek leaves innerPos_ where it was.
  if (to != pos_type(off_type(-1))) innerPos_ = static_cast<int64_t>(to);
  return to;
}

DigestingBuf::pos_type DigestingBuf::seekpos(pos_type pos, std::ios_base::openmode which) {
  const pos_type to = inner_.pubseekpos(pos, which);
  setg(buf_, buf_, buf_);
  if (to != pos_type(off_type(-1))) innerPos_ = static_cast<int64_t>(to);
  return to;
}

Result<std::optional<std::string>> FileDigest(const std::string& path, const FileTime& mtime, int64_t size) {
  KIVREL_TRY_ASSIGN(const UploadSource source, OpenUploadSource(path));
  __gnu_cxx::stdio_filebuf<char> file(source.Fd, std::ios::in | std::ios::binary);  // closes the descriptor
  // The check uses the opened descriptor's values, so a file replaced between the scan and the
  // open gives no digest. An empty optional means "changed", not an error.
  if (source.ModTime != mtime || source.Size != size) return std::optional<std::string>();
  ContentHasher hasher;
  std::vector<char> chunk(64 * kKiB);
  int64_t read = 0;
  for (std::streamsize n; (n = file.sgetn(chunk.data(), static_cast<std::streamsize>(chunk.size()))) > 0;) {
    hasher.Update(chunk.data(), static_cast<size_t>(n));
    read += n;
  }
  // Shorter or longer than the open file said: it is being written.
  if (read != size) return std::optional<std::string>();
  return std::optional(hasher.Final());
}

}  // namespace kivrel::sync

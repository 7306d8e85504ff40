/*
 * Walks a folder recursively on Linux and hands each non-directory entry whose extension is in the
 * set to a visitor, with its display path, name, modification time and size. WalkFiles opens the
 * root and builds the display prefix. A heap-allocated Walker then recurses through walkDir, which
 * lists each directory whole with getdents64, sorts the names bytewise and visits them in that
 * order. The shared path_ string grows by each name and is cut back afterwards. A root that is a
 * file is visited alone, and cancellation is checked before each entry.
 */
#include "sync/walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "sync/media_type.h"

namespace kivrel::sync {

ExtensionSet::ExtensionSet(const std::vector<std::string>& extensions)
    : set_(extensions.begin(), extensions.end()) {}

namespace {

// Returns the strerror text with its first letter lowered, so "Permission denied" reads
// "permission denied" after the op and path.
std::string errnoText(int err) {
  std::string text = std::strerror(err);
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') text[0] = static_cast<char>(text[0] - 'A' + 'a');
  return text;
}

Error osError(std::string_view op, std::string_view path, int err) {
  return Error(fmt::format("{} {}: {}", op, path, errnoText(err)));
}

FileTime modTimeOf(const struct stat& st) {
  return FileTime{st.st_mtim.tv_sec, static_cast<int32_t>(st.st_mtim.tv_nsec)};
}

// Closes the descriptor when the scope ends, so every return from walkDir releases its directory.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

class Walker {
 public:
  Walker(const Context& ctx, const ExtensionSet& exts, const FileVisitor& visit)
      : ctx_(ctx), exts_(exts), visit_(visit) {}

  // `prefix` is the display path of the directory with its trailing separator
  // ("" for "."); `fd` is owned by the call.
  Status walkRoot(int fd, std::string prefix) {
    path_ = std::move(prefix);
    return walkDir(fd, 0);
  }

 private:
  // One directory's entries, read in full before any is visited: each name is
  // stored as its d_type byte followed by the NUL-terminated name.
  struct Listing {
    std::vector<char> names;
    std::vector<uint32_t> order;  // offsets of the names, sorted by name bytes
  };

  Status list(int fd, Listing& out) {
    out.names.clear();
    out.order.clear();
    for (;;) {
      ssize_t n = ::getdents64(fd, buf_, sizeof buf_);
      if (n < 0) {
        if (errno == EINTR) continue;
        return Fail(osError("readdirent", displayDir(), errno));
      }
      if (n == 0) break;
      for (ssize_t pos = 0; pos < n;) {
        auto* ent = reinterpret_cast<struct dirent64*>(buf_ + pos);
        // getdents64 packs variable-length records into buf_, and each d_reclen gives the distance
        // to the next one.
        pos += ent->d_reclen;
        const char* name = ent->d_name;
        if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
        const size_t len = std::strlen(name);
        out.names.push_back(static_cast<char>(ent->d_type));
        // The recorded offset points past the type byte at the name itself, so walkDir reads the
        // type at the offset minus one.
        out.order.push_back(static_cast<uint32_t>(out.names.size()));
        out.names.insert(out.names.end(), name, name + len + 1);
      }
    }
    const char* base = out.names.data();
    // Sorting offsets leaves the names in place, and strcmp gives ascending byte order.
    std::ranges::sort(out.order,
                      [base](uint32_t a, uint32_t b) { return std::strcmp(base + a, base + b) < 0; });
    return {};
  }

  // Gives the directory being listed without its trailing separator: "" gives ".", "a/b/" gives
  // "a/b", and "/" stays "/".
  std::string displayDir() const {
    if (path_.empty()) return ".";
    if (path_.size() > 1) return path_.substr(0, path_.size() - 1);
    return path_;
  }

  Status walkDir(int rawFd, size_t depth) {
    Fd fd(rawFd);
    // One Listing per depth is kept and reused, so its buffers keep their capacity across sibling
    // directories.
    if (listings_.size() <= depth) listings_.resize(depth + 1);
    if (auto st = list(fd.get(), listings_[depth]); !st) return st;
    // `listings_` may grow below; index it afresh after each descent.
    const size_t count = listings_[depth].order.size();
    for (size_t k = 0; k < count; ++k) {
      if (ctx_.Canceled()) return Fail(Error::Canceled());
      const Listing& cur = listings_[depth];
      const std::string_view name(cur.names.data() + cur.order[k]);
      auto type = static_cast<unsigned char>(cur.names[cur.order[k] - 1]);
      struct stat st {};
      bool haveStat = false;
      // Where the file system gives no type, lstat decides. An entry that vanished meanwhile is
      // skipped, and anything but a directory is handled as a file.
      if (type == DT_UNKNOWN) {
        if (::fstatat(fd.get(), name.data(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        haveStat = true;
        type = S_ISDIR(st.st_mode) ? DT_DIR : DT_REG;
      }
      if (type == DT_DIR) {
        const size_t mark = path_.size();
        path_.append(name);
        // O_NOFOLLOW refuses a directory that became a link after it was listed. Any failure to
        // open ends the whole walk as "open <path>: <reason>", and that message is built while
        // path_ still names the child.
        int child = ::openat(fd.get(), name.data(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (child < 0) {
          Error err = osError("open", path_, errno);
          path_.resize(mark);
          return Fail(std::move(err));
        }
        path_.push_back('/');
        // Recursion depth follows directory depth, and the nested call owns and closes the child's
        // descriptor.
        Status sub = walkDir(child, depth + 1);
        path_.resize(mark);
        if (!sub) return sub;
        continue;
      }
      // The extension test uses the name alone, so an entry is stat'ed only when it may be
      // visited.
      if (!exts_.Contains(FileExtension(name))) continue;
      if (!haveStat && ::fstatat(fd.get(), name.data(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      const size_t mark = path_.size();
      path_.append(name);
      // The stat does not follow links, so size and time are the entry's own.
      visit_(path_, std::string_view(path_).substr(mark), modTimeOf(st), static_cast<int64_t>(st.st_size));
      path_.resize(mark);
    }
    return {};
  }

  const Context& ctx_;
  const ExtensionSet& exts_;
  const FileVisitor& visit_;
  std::string path_;
  std::vector<Listing> listings_;
  alignas(struct dirent64) char buf_[32 * 1024];
};

// Returns the last path component, ignoring trailing slashes: "a/b/" gives "b", "a" gives "a", and
// "/" stays "/".
std::string_view baseName(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  const size_t slash = path.rfind('/');
  if (slash != std::string_view::npos && path.size() > 1) path.remove_prefix(slash + 1);
  return path;
}

}  // namespace

Status WalkFiles(const Context& ctx, const std::string& root, const ExtensionSet& extensions,
                 const FileVisitor& visit) {
  // The root itself is followed when it is a link; links below it are not.
  int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    const int err = errno;
    // ENOTDIR means the root exists but is not a directory. It is then handled as a single file,
    // stat'ed with links followed.
    if (err != ENOTDIR) return Fail(osError("open", root, err));
    struct stat st {};
    if (::stat(root.c_str(), &st) != 0) return Fail(osError("stat", root, errno));
    if (ctx.Canceled()) return Fail(Error::Canceled());
    if (extensions.Contains(FileExtension(root))) {
      visit(root, baseName(root), modTimeOf(st), static_cast<int64_t>(st.st_size));
    }
    return {};
  }
  if (ctx.Canceled()) {
    ::close(fd);
    return Fail(Error::Canceled());
  }
  // A cleaned "." becomes "", so entries read "x". "/" keeps its single slash, and any other root
  // gains one, as "a" giving "a/x".
  std::string prefix = CleanPath(root);
  if (prefix == ".") {
    prefix.clear();
  } else if (prefix != "/") {
    prefix.push_back('/');
  }
  // make_unique keeps Walker, with its 32 KiB getdents buffer, off the stack.
  auto walker = std::make_unique<Walker>(ctx, extensions, visit);
  return walker->walkRoot(fd, std::move(prefix));
}

}  // namespace kivrel::sync

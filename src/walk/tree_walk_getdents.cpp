#include "walk/tree_walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include <fmt/format.h>

#include "common/byte_sizes.h"
#include "common/os_error.h"
#include "common/unique_fd.h"

namespace kivrel::walk {

namespace {

constexpr int kDirFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

Kind kindOfType(unsigned char type) {
  switch (type) {
    case DT_DIR:
      return Kind::Directory;
    case DT_REG:
      return Kind::File;
    case DT_LNK:
      return Kind::Link;
    default:
      return Kind::Other;
  }
}

Kind kindOfMode(mode_t mode) {
  if (S_ISDIR(mode)) return Kind::Directory;
  if (S_ISREG(mode)) return Kind::File;
  if (S_ISLNK(mode)) return Kind::Link;
  return Kind::Other;
}

unsigned char typeOfKind(Kind kind) {
  switch (kind) {
    case Kind::Directory:
      return DT_DIR;
    case Kind::File:
      return DT_REG;
    case Kind::Link:
      return DT_LNK;
    default:
      return DT_UNKNOWN;
  }
}

Info infoOf(const struct stat& st) {
  return Info{st.st_mtim.tv_sec, static_cast<int32_t>(st.st_mtim.tv_nsec), static_cast<int64_t>(st.st_size)};
}

// File systems whose directory link count is 2 plus the number of
// subdirectories. Elsewhere (btrfs, overlay, network file systems) every
// directory is read to its end.
bool linkCountsSubdirs(int fd) {
  struct statfs s {};
  if (::fstatfs(fd, &s) != 0) return false;
  switch (static_cast<unsigned long>(s.f_type)) {
    case EXT4_SUPER_MAGIC:  // also ext2 and ext3
    case TMPFS_MAGIC:
    case XFS_SUPER_MAGIC:
      return true;
    default:
      return false;
  }
}

bool haveProcFds() {
  static const bool have = ::access("/proc/self/fd", X_OK) == 0;
  return have;
}

std::string_view baseName(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  const size_t slash = path.rfind('/');
  if (slash != std::string_view::npos && path.size() > 1) path.remove_prefix(slash + 1);
  return path;
}

}  // namespace

class Walker {
 public:
  Walker(Visitor& visitor, const Options& options)
      : visitor_(visitor), options_(options), max_(std::max<size_t>(options.MaxOpenDirs, 2)) {}

  Status run(const std::string& root, const std::string& display);

  Result<Info> stat(const Entry& e) const {
    struct stat st {};
    int rc = 0;
    if (e.root_) {
      rc = rootFd_ >= 0 ? ::fstat(rootFd_, &st) : ::stat(std::string(e.path_).c_str(), &st);
    } else {
      // A visited entry's name ends the walk's path, so it is NUL-terminated.
      rc = ::fstatat(stack_.back().fd.get(), e.name_.data(), &st, AT_SYMLINK_NOFOLLOW);
    }
    if (rc != 0) return Fail(ErrnoError("stat", e.path_, errno));
    return infoOf(st);
  }

  const char* shortPath(const Entry& e) const {
    if (e.root_ || !haveProcFds()) {
      short_.assign(e.path_);
    } else {
      short_ = fmt::format("/proc/self/fd/{}/{}", stack_.back().fd.get(), e.name_);
    }
    return short_.c_str();
  }

 private:
  // A directory's entries, read in full before any is visited: each name is
  // stored as its d_type byte followed by the NUL-terminated name.
  struct Listing {
    std::vector<char> names;
    std::vector<uint32_t> order;  // offsets of the names, sorted by name bytes
  };
  struct Frame {
    UniqueFd fd;    // closed while the frame is outside the window of open ones
    dev_t dev = 0;  // dev and ino: read as the descriptor is closed, to know the directory again
    ino_t ino = 0;
    size_t pathLen = 0;  // length of path_ up to and with the separator after it
    Listing listing;
    size_t next = 0;
  };

  Entry entry(std::string_view path, std::string_view name, Kind kind, bool root) const {
    return {this, path, name, kind, root};
  }

  Status list(int fd, std::string_view dirPath, long expected, Listing& out);
  Status push(UniqueFd fd, std::string_view dirPath, long expected);
  Status pop();

  Visitor& visitor_;
  const Options options_;
  const size_t max_;
  std::vector<Frame> stack_;
  std::vector<Listing> spare_;  // listings of finished frames, kept for their capacity
  size_t lowestOpen_ = 0;       // frames below this index have their descriptor closed
  int rootFd_ = -1;             // while the root entry itself is visited
  bool counts_ = false;
  dev_t rootDev_ = 0;
  std::string path_;
  mutable std::string short_;
  std::unique_ptr<char[]> buf_ = std::make_unique<char[]>(kBufSize);
  static constexpr size_t kBufSize = 32 * kKiB;
};

Result<Info> Entry::Stat() const { return walker_->stat(*this); }

const char* Entry::ShortPath() const { return walker_->shortPath(*this); }

Status Walker::list(int fd, std::string_view dirPath, long expected, Listing& out) {
  out.names.clear();
  out.order.clear();
  long dirs = 0;
  while (expected < 0 || dirs < expected) {
    const ssize_t n = ::getdents64(fd, buf_.get(), kBufSize);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(ErrnoError("readdirent", dirPath, errno));
    }
    if (n == 0) break;
    for (ssize_t pos = 0; pos < n;) {
      auto* ent = reinterpret_cast<struct dirent64*>(buf_.get() + pos);
      pos += ent->d_reclen;
      const char* name = ent->d_name;
      if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
      auto type = static_cast<unsigned char>(ent->d_type);
      if (options_.DirectoriesOnly) {
        if (type == DT_UNKNOWN) {
          struct stat st {};
          if (::fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) == 0) type = typeOfKind(kindOfMode(st.st_mode));
        }
        if (type != DT_DIR) continue;
        ++dirs;
      }
      out.names.push_back(static_cast<char>(type));
      out.order.push_back(static_cast<uint32_t>(out.names.size()));
      out.names.insert(out.names.end(), name, name + std::strlen(name) + 1);
    }
  }
  const char* base = out.names.data();
  std::ranges::sort(out.order,
                    [base](uint32_t a, uint32_t b) { return std::strcmp(base + a, base + b) < 0; });
  return {};
}

Status Walker::push(UniqueFd fd, std::string_view dirPath, long expected) {
  Listing listing;
  if (!spare_.empty()) {
    listing = std::move(spare_.back());
    spare_.pop_back();
  }
  if (auto listed = list(fd.get(), dirPath, expected, listing); !listed) {
    spare_.push_back(std::move(listing));
    return listed;
  }
  // The window of open descriptors slides down with the walk; a directory
  // left behind is known by its identity when the walk climbs back to it.
  if (stack_.size() - lowestOpen_ >= max_) {
    Frame& left = stack_[lowestOpen_];
    struct stat st {};
    if (::fstat(left.fd.get(), &st) != 0) {
      spare_.push_back(std::move(listing));
      return Fail(ErrnoError("stat", std::string_view(path_.data(), left.pathLen), errno));
    }
    left.dev = st.st_dev;
    left.ino = st.st_ino;
    left.fd.reset();
    ++lowestOpen_;
  }
  Frame frame;
  frame.fd = std::move(fd);
  frame.pathLen = path_.size();
  frame.listing = std::move(listing);
  stack_.push_back(std::move(frame));
  return {};
}

Status Walker::pop() {
  Frame& top = stack_.back();
  if (stack_.size() >= 2 && lowestOpen_ == stack_.size() - 1) {
    // The parent's descriptor was given up: reach it again through "..",
    // making sure it is still the directory it was.
    Frame& parent = stack_[stack_.size() - 2];
    UniqueFd up(::openat(top.fd.get(), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct stat st {};
    if (!up || ::fstat(up.get(), &st) != 0 || st.st_dev != parent.dev || st.st_ino != parent.ino) {
      std::string_view dir(path_.data(), parent.pathLen);
      if (dir.size() > 1 && dir.back() == '/') dir.remove_suffix(1);
      return Failf("directory moved during the walk: {}", dir.empty() ? "." : dir);
    }
    parent.fd = std::move(up);
    --lowestOpen_;
  }
  spare_.push_back(std::move(top.listing));
  stack_.pop_back();
  return {};
}

Status Walker::run(const std::string& root, const std::string& display) {
  UniqueFd fd(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) {
    const int err = errno;
    if (options_.RootMayBeMissing) return {};
    if (err != ENOTDIR) return Fail(ErrnoError("open", root, err));
    if (options_.DirectoriesOnly) return {};
    return visitor_.Other(entry(root, baseName(root), Kind::File, true));
  }
  const std::string rootPath = display.empty() ? std::string(".") : display;
  path_ = display;
  if (!path_.empty() && path_.back() != '/') path_.push_back('/');

  bool descend = true;
  rootFd_ = fd.get();
  Status visited = visitor_.Directory(entry(rootPath, baseName(rootPath), Kind::Directory, true), descend);
  rootFd_ = -1;
  if (!visited || !descend) return visited;

  struct stat st {};
  long expected = -1;
  if (options_.DirectoriesOnly && ::fstat(fd.get(), &st) == 0) {
    counts_ = linkCountsSubdirs(fd.get());
    rootDev_ = st.st_dev;
    if (counts_ && st.st_nlink >= 2) expected = static_cast<long>(st.st_nlink) - 2;
  }
  if (auto pushed = push(std::move(fd), rootPath, expected); !pushed) {
    rootFd_ = -1;
    return visitor_.Unreadable(entry(rootPath, baseName(rootPath), Kind::Directory, true), pushed.error());
  }

  while (!stack_.empty()) {
    Frame& top = stack_.back();
    if (top.next == top.listing.order.size()) {
      KIVREL_TRY(pop());
      continue;
    }
    const uint32_t off = top.listing.order[top.next++];
    const char* name = top.listing.names.data() + off;
    auto type = static_cast<unsigned char>(top.listing.names[off - 1]);
    path_.resize(top.pathLen);
    path_.append(name);
    const std::string_view nameView = std::string_view(path_).substr(top.pathLen);

    Kind kind = kindOfType(type);
    if (type == DT_UNKNOWN) {
      struct stat est {};
      if (::fstatat(top.fd.get(), name, &est, AT_SYMLINK_NOFOLLOW) != 0) continue;  // gone meanwhile
      kind = kindOfMode(est.st_mode);
    }
    const Entry e = entry(path_, nameView, kind, false);
    if (kind != Kind::Directory) {
      if (!options_.DirectoriesOnly) KIVREL_TRY(visitor_.Other(e));
      continue;
    }
    descend = true;
    KIVREL_TRY(visitor_.Directory(e, descend));
    if (!descend) continue;

    // Looked at after the visit: a subdirectory made later is announced by
    // the watcher's notifier, one made earlier is in the link count.
    long childExpected = -1;
    if (counts_) {
      struct stat cs {};
      if (::fstatat(top.fd.get(), name, &cs, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(cs.st_mode) &&
          cs.st_dev == rootDev_ && cs.st_nlink >= 2) {
        childExpected = static_cast<long>(cs.st_nlink) - 2;
      }
      if (childExpected == 0) continue;  // a leaf: nothing to read
    }
    UniqueFd child(::openat(top.fd.get(), name, kDirFlags));
    if (!child) {
      KIVREL_TRY(visitor_.Unreadable(e, ErrnoError("open", path_, errno)));
      continue;
    }
    const std::string dirPath = path_;
    path_.push_back('/');
    if (auto pushed = push(std::move(child), dirPath, childExpected); !pushed) {
      path_.resize(path_.size() - 1);
      KIVREL_TRY(visitor_.Unreadable(entry(dirPath, baseName(dirPath), kind, false), pushed.error()));
    }
  }
  return {};
}

Status Walk(const std::string& root, const std::string& display, Visitor& visitor, const Options& options) {
  Walker walker(visitor, options);
  return walker.run(root, display);
}

bool IsDirectory(const std::string& path, bool followLinks) {
  struct stat st {};
  const int rc = followLinks ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st);
  return rc == 0 && S_ISDIR(st.st_mode);
}

bool Exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

bool IsReadableDirectory(const std::string& path) {
  // Effective rights, as inotify checks them.
  return IsDirectory(path, false) && ::faccessat(AT_FDCWD, path.c_str(), R_OK, AT_EACCESS) == 0;
}

}  // namespace kivrel::walk

#include "watcher/tree_walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <system_error>
#include <thread>
#include <vector>

namespace kivrel::watcher {

namespace {

constexpr int kOpenFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
// Deeper than this, directories are reached by full path so that a very deep
// tree cannot use up the process's descriptors.
constexpr size_t kMaxOpenDirs = 64;

std::string join(const std::string& dir, const std::string& name) {
  std::string out;
  out.reserve(dir.size() + 1 + name.size());
  out = dir;
  if (out.empty() || out.back() != '/') out += '/';
  out += name;
  return out;
}

// File systems whose directory link count is 2 plus the number of
// subdirectories. Elsewhere (btrfs, overlay, network file systems) every
// directory is read.
bool linkCountsSubdirs(int fd) {
  struct statfs s;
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

// The names of the subdirectories of an open directory, sorted. Reading stops
// once `expected` of them were found (when it is known), which spares the
// final empty read; a subdirectory made after the directory was registered is
// reported by the notifier anyway.
std::vector<std::string> listSubdirs(int fd, long expected) {
  std::vector<std::string> out;
  alignas(dirent64) char buf[32 * 1024];
  while (expected < 0 || static_cast<long>(out.size()) < expected) {
    const ssize_t n = ::getdents64(fd, buf, sizeof buf);
    if (n <= 0) break;
    for (ssize_t off = 0; off < n;) {
      const auto* e = reinterpret_cast<const dirent64*>(buf + off);
      off += e->d_reclen;
      const char* name = e->d_name;
      if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
      bool isDir = e->d_type == DT_DIR;
      if (e->d_type == DT_UNKNOWN) {
        struct stat st;
        isDir = ::fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
      }
      if (isDir) out.emplace_back(name);
    }
  }
  std::sort(out.begin(), out.end());
  return out;
}

struct Frame {
  std::string path;
  int fd;  // -1 when reached by full path
  std::vector<std::string> children;
  size_t next = 0;
};

Status walk(const std::string& root, const DirVisitor& visit, bool ownCwd) {
  struct stat st;
  if (::lstat(root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return {};
  bool descend = true;
  if (auto s = visit(root, root.c_str(), descend); !s || !descend) return s;

  const int rootFd = ::open(root.c_str(), kOpenFlags);
  if (rootFd < 0 || ::fstat(rootFd, &st) != 0) {
    if (rootFd >= 0) ::close(rootFd);
    return {};
  }
  const bool counts = linkCountsSubdirs(rootFd);
  const dev_t dev = st.st_dev;
  auto expectedFor = [&](const struct stat& s) -> long {
    return counts && s.st_dev == dev && s.st_nlink >= 2 ? static_cast<long>(s.st_nlink) - 2 : -1;
  };

  std::vector<Frame> stack;
  stack.push_back({root, rootFd, listSubdirs(rootFd, expectedFor(st))});
  auto closeAll = [&] {
    for (auto& f : stack)
      if (f.fd >= 0) ::close(f.fd);
  };
  int cwdFd = -1;  // the directory this task is in, when it is one of the frames'

  while (!stack.empty()) {
    Frame& top = stack.back();
    if (top.next == top.children.size()) {
      if (top.fd >= 0) ::close(top.fd);
      if (top.fd == cwdFd) cwdFd = -1;
      stack.pop_back();
      continue;
    }
    const std::string& name = top.children[top.next++];
    std::string child = join(top.path, name);
    // Short relative lookups for the registration when this task has a
    // working directory of its own.
    if (ownCwd && top.fd >= 0 && cwdFd != top.fd) cwdFd = ::fchdir(top.fd) == 0 ? top.fd : -1;
    const char* here = cwdFd >= 0 && cwdFd == top.fd ? name.c_str() : child.c_str();
    descend = true;
    if (auto s = visit(child, here, descend); !s) {
      closeAll();
      return s;
    }
    if (!descend) continue;

    // Looked at after the visit: a subdirectory made later is announced by
    // the notifier, one made earlier is in the link count.
    struct stat cs;
    const int rc =
        top.fd >= 0 ? ::fstatat(top.fd, name.c_str(), &cs, AT_SYMLINK_NOFOLLOW) : ::lstat(child.c_str(), &cs);
    if (rc != 0 || !S_ISDIR(cs.st_mode)) continue;
    const long expected = expectedFor(cs);
    if (expected == 0) continue;  // a leaf: nothing to read

    int fd = top.fd >= 0 ? ::openat(top.fd, name.c_str(), kOpenFlags) : ::open(child.c_str(), kOpenFlags);
    if (fd < 0) continue;  // unreadable: its subtree is skipped
    auto children = listSubdirs(fd, expected);
    if (stack.size() >= kMaxOpenDirs) {
      ::close(fd);
      fd = -1;
    }
    stack.push_back({std::move(child), fd, std::move(children)});
  }
  return {};
}

}  // namespace

Status WalkDirs(const std::string& root, const DirVisitor& visit) {
  // The walk runs on a thread with a working directory of its own, so that
  // changing it never touches the rest of the process.
  Status result;
  try {
    std::thread([&] {
      const bool ownCwd = ::unshare(CLONE_FS) == 0;
      result = walk(root, visit, ownCwd);
    }).join();
  } catch (const std::system_error&) {
    return walk(root, visit, false);  // no thread to be had: walk here, by full paths
  }
  return result;
}

}  // namespace kivrel::watcher

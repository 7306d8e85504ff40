/*
 * Holds a folder's file records in compact form for lookup by full path. Each path is cut below
 * the folder root into a directory and a name. The directory is interned once in a table keyed by
 * parent index and name; the name is kept in a shared byte arena. Rows are added with Add, then
 * Index builds an open-addressed slot table over directory and name, and Find answers only after
 * that.
 */
#include "sync/folder_table.h"

#include <algorithm>
#include <limits>
#include <new>

#include "common/path.h"

namespace kivrel::sync {

namespace {

// Folds the high bits into the low ones around a multiply, so both the low bits that pick slots
// and the high 32 bits kept as a tag depend on the whole input.
uint64_t mix(uint64_t h) {
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdULL;
  h ^= h >> 33;
  return h;
}

uint64_t rowHash(uint32_t dir, std::string_view name) {
  // Adding one to dir keeps directory 0 from adding nothing, so one name hashes differently in
  // each directory.
  return mix(std::hash<std::string_view>{}(name) + (uint64_t{dir} + 1) * 0x9e3779b97f4a7c15ULL);
}

constexpr size_t kMaxOffset = std::numeric_limits<uint32_t>::max();

}  // namespace

void ByteArena::Reserve(size_t bytes) {
  if (bytes <= capacity_) return;
  void* grown = std::realloc(data_, bytes);
  if (grown == nullptr) throw std::bad_alloc();
  data_ = static_cast<char*>(grown);
  capacity_ = bytes;
}

size_t ByteArena::Append(std::string_view s) {
  // Grows to the larger of what is needed and half again plus 256: from empty, appending 10 bytes
  // reserves 256.
  if (size_ + s.size() > capacity_) Reserve(std::max(size_ + s.size(), capacity_ + capacity_ / 2 + 256));
  const size_t at = size_;
  if (!s.empty()) std::copy(s.begin(), s.end(), data_ + size_);
  size_ += s.size();
  return at;
}

FolderTable::FolderTable(std::string_view folderPath) : root_(CleanPath(folderPath)) {
  if (root_ == "/") root_.clear();
  // Row i's name runs from nameAt_[i] to nameAt_[i+1]. Entry 0 of dirs_ is the root, with no
  // parent and an empty name.
  nameAt_.push_back(0);
  dirs_.push_back(Dir{kNoDir, 0, 0});
  growDirSlots();
}

void FolderTable::Reserve(int64_t rows, int64_t pathBytes) {
  const auto n = static_cast<size_t>(std::max<int64_t>(rows, 0));
  rows_.reserve(n);
  nameAt_.reserve(n + 1);
  // Names are a small share of whole paths; the arena grows in place if not.
  const auto bytes = static_cast<size_t>(std::max<int64_t>(pathBytes, 0));
  names_.Reserve(std::min(bytes, n * 32));
}

std::pair<std::string_view, std::string_view> FolderTable::split(std::string_view path) const {
  const size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return {{}, path};
  return {path.substr(0, slash), path.substr(slash + 1)};
}

uint32_t FolderTable::child(uint32_t parent, std::string_view name, bool add) {
  const size_t mask = dirSlots_.size() - 1;
  const uint64_t h = rowHash(parent, name);
  size_t s = h & mask;
  for (;; s = (s + 1) & mask) {
    const uint32_t d = dirSlots_[s];
    if (d == kEmpty) break;
    if (dirs_[d].parent == parent && dirName(d) == name) return d;
  }
  // Not found: adding is still refused past the directory count or text limits, and the caller
  // gets kNoDir.
  if (!add || dirs_.size() >= kLoose - 1 || dirText_.Size() + name.size() > kMaxOffset) return kNoDir;
  const auto d = static_cast<uint32_t>(dirs_.size());
  dirs_.push_back(
      Dir{parent, static_cast<uint32_t>(dirText_.Append(name)), static_cast<uint32_t>(name.size())});
  dirSlots_[s] = d;
  // Keeps the table at most half full. Its size stays a power of two from 16 up, which the mask
  // relies on.
  if (dirSlots_.size() < 2 * dirs_.size()) growDirSlots();
  return d;
}

void FolderTable::growDirSlots() {
  std::vector<uint32_t> slots(std::max<size_t>(16, dirSlots_.size() * 2), kEmpty);
  const size_t mask = slots.size() - 1;
  // Starts at 1: the root entry 0 is never in the slots and is reached by index only.
  for (uint32_t d = 1; d < dirs_.size(); ++d) {
    size_t s = rowHash(dirs_[d].parent, dirName(d)) & mask;
    while (slots[s] != kEmpty) s = (s + 1) & mask;
    slots[s] = d;
  }
  dirSlots_ = std::move(slots);
}

uint32_t FolderTable::dirIndex(std::string_view dir, bool add) {
  if (dir.empty()) return 0;
  size_t slash = dir.find('/');
  // A directory with no leading slash hangs off kLoose instead of root 0, so it never matches a
  // root-relative one of the same name.
  if (slash == std::string_view::npos) return child(kLoose, dir, add);
  uint32_t d = slash == 0 ? 0 : child(kLoose, dir.substr(0, slash), add);
  while (d != kNoDir) {
    const size_t from = slash + 1;
    slash = dir.find('/', from);
    d = child(d, dir.substr(from, slash == std::string_view::npos ? std::string_view::npos : slash - from),
              add);
    if (slash == std::string_view::npos) break;
  }
  return d;
}

Status FolderTable::Add(const store::FolderRow& r) {
  std::string_view path = r.LocalPath;
  if (path.starts_with(root_)) path.remove_prefix(root_.size());
  const auto [dir, name] = split(path);
  const uint32_t d = dirIndex(dir, true);
  if (d == kNoDir || rows_.size() >= kMaxOffset - 1 || names_.Size() + name.size() > kMaxOffset)
    return Fail("too many records in the folder");
  names_.Append(name);
  rows_.push_back(Row{r.ModifiedAt, r.Size, r.RowID, r.ModifiedNanos, d});
  nameAt_.push_back(static_cast<uint32_t>(names_.Size()));
  return {};
}

void FolderTable::Index() {
  // About 70% full: short probes at a third less memory than a power of two.
  slots_.assign(rows_.size() + rows_.size() * 3 / 7 + 1, Slot{kEmpty, 0});
  found_.assign(rows_.size(), false);
  for (uint32_t i = 0; i < rows_.size(); ++i) {
    const uint64_t h = rowHash(rows_[i].dir, nameOf(i));
    Slot& slot = slots_[probe(rows_[i].dir, nameOf(i), h)];
    // A repeated path keeps its first row; later duplicates are never found.
    if (slot.index == kEmpty) slot = Slot{i, static_cast<uint32_t>(h >> 32)};
  }
}

size_t FolderTable::probe(uint32_t dir, std::string_view name, uint64_t h) const {
  const auto tag = static_cast<uint32_t>(h >> 32);
  // Wraps by hand because the size need not be a power of two. Index always leaves empty slots, so
  // the search ends.
  for (size_t s = rowSlot(h);; s = s + 1 == slots_.size() ? 0 : s + 1) {
    const Slot& slot = slots_[s];
    if (slot.index == kEmpty ||
        (slot.tag == tag && rows_[slot.index].dir == dir && nameOf(slot.index) == name))
      return s;
  }
}

int64_t FolderTable::Find(std::string_view fullPath) {
  if (!fullPath.starts_with(root_) || slots_.empty()) return -1;
  const auto [dir, name] = split(fullPath.substr(root_.size()));
  // Consecutive lookups in one directory reuse its index, and this walk never adds a directory.
  if (!lastDirKnown_ || dir != lastDir_) {
    lastDir_.assign(dir);
    lastDirIndex_ = dirIndex(dir, false);
    lastDirKnown_ = true;
  }
  const uint32_t d = lastDirIndex_;
  if (d == kNoDir) return -1;
  const Slot& slot = slots_[probe(d, name, rowHash(d, name))];
  return slot.index == kEmpty ? -1 : static_cast<int64_t>(slot.index);
}

}  // namespace kivrel::sync

// The folder's records as change detection needs them, kept small: each
// directory below the folder is stored once, each row keeps its own name,
// its few numbers and a slot in an open-addressing table; about eighty
// bytes per record for typical trees.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "store/state_store.h"

namespace kivrel::sync {

// Bytes grown in place by realloc, which large blocks do without a copy, so
// growing does not briefly need the old and the new block at once.
class ByteArena {
 public:
  ByteArena() = default;
  ~ByteArena() { std::free(data_); }
  ByteArena(const ByteArena&) = delete;
  ByteArena& operator=(const ByteArena&) = delete;

  void Reserve(size_t bytes);
  // Offset of the appended bytes.
  size_t Append(std::string_view s);
  std::string_view View(size_t at, size_t len) const { return {data_ + at, len}; }
  size_t Size() const { return size_; }

 private:
  char* data_ = nullptr;
  size_t size_ = 0;
  size_t capacity_ = 0;
};

class FolderTable {
 public:
  struct Row {
    int64_t modifiedAt;
    int64_t size;
    int64_t rowID;
    int32_t modifiedNanos;
    uint32_t dir;
  };

  explicit FolderTable(std::string_view folderPath);

  // `rows` rows are coming whose paths hold `pathBytes` bytes in all.
  void Reserve(int64_t rows, int64_t pathBytes);
  // Fails only when the table would outgrow its 32-bit positions.
  Status Add(const store::FolderRow& r);
  // Builds the lookup table once every row is in; a repeated path keeps
  // its first row.
  void Index();

  // Position of the row with this full path, or -1.
  int64_t Find(std::string_view fullPath);

  const Row& At(size_t i) const { return rows_[i]; }
  size_t Size() const { return rows_.size(); }
  void MarkFound(size_t i) { found_[i] = true; }
  bool Found(size_t i) const { return found_[i]; }

 private:
  static constexpr uint32_t kEmpty = UINT32_MAX;
  static constexpr uint32_t kNoDir = UINT32_MAX;
  static constexpr uint32_t kLoose = UINT32_MAX - 1;  // parent of a first segment not after a slash
  struct Slot {
    uint32_t index;
    uint32_t tag;
  };
  // A directory is its parent and its own name, so long paths are not
  // stored again for every level.
  struct Dir {
    uint32_t parent;
    uint32_t at;
    uint32_t len;
  };

  // (directory below the root, own name) of a full or root-relative path.
  std::pair<std::string_view, std::string_view> split(std::string_view relative) const;
  // The directory with this path below the root; kNoDir when unknown and
  // not to be added.
  uint32_t dirIndex(std::string_view dir, bool add);
  uint32_t child(uint32_t parent, std::string_view name, bool add);
  void growDirSlots();
  std::string_view dirName(uint32_t d) const { return dirText_.View(dirs_[d].at, dirs_[d].len); }
  std::string_view nameOf(size_t i) const { return names_.View(nameAt_[i], nameAt_[i + 1] - nameAt_[i]); }
  // The slot holding the row (dir, name), or the empty slot where it belongs.
  size_t probe(uint32_t dir, std::string_view name, uint64_t h) const;
  size_t rowSlot(uint64_t h) const { return static_cast<size_t>(((h & 0xffffffffU) * slots_.size()) >> 32); }

  std::string root_;                // every stored path starts with it
  ByteArena names_;                 // the rows' own names, one after another
  ByteArena dirText_;               // the directories' own names
  std::vector<Dir> dirs_;           // the root's own entry first
  std::vector<uint32_t> dirSlots_;  // open addressing over dirs_, a power of two long
  std::vector<Row> rows_;
  std::vector<uint32_t> nameAt_;  // one more than rows_: a name ends where the next begins
  std::vector<Slot> slots_;
  std::vector<bool> found_;
  // The walk meets the files of a directory one after another; a new
  // directory's files are all "not found" for one lookup.
  std::string lastDir_;
  uint32_t lastDirIndex_ = kNoDir;
  bool lastDirKnown_ = false;
};

}  // namespace kivrel::sync

/*
 * Tests a table of folder records looked up by path. Rows are added in order, optionally after
 * Reserve, and Index is called before any Find. Find returns the row's insertion position, or -1
 * if the path is not there. The cases cover exact directory-and-name matching, duplicate paths,
 * case, non-ASCII names, lookups moving back and forth between directories, a large table built
 * without Reserve, and marking rows found.
 */
#include "sync/folder_table.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kivrel::sync {
namespace {

// Every field derives from id, so each lookup can be checked field by field; id 3 gives ModifiedAt
// 1003, nanos 3 and size 30.
store::FolderRow row(const std::string& path, int64_t id) {
  store::FolderRow r;
  r.LocalPath = path;
  r.ModifiedAt = 1000 + id;
  r.ModifiedNanos = static_cast<int32_t>(id);
  r.Size = id * 10;
  r.RowID = id;
  return r;
}

TEST(FolderTable, FindsEachPathBySplitDirectoryAndName) {
  FolderTable table("/data/docs/");
  const std::vector<std::string> paths = {
      "/data/docs/a.pdf",      "/data/docs/sub/a.pdf", "/data/docs/sub/deeper/a.pdf",
      "/data/docs/sub2/a.pdf", "/data/docs/sub/b.pdf", "/data/docs",
      "/elsewhere/x.pdf",      "/data/docs/ü ä/ß.md",
  };
  table.Reserve(static_cast<int64_t>(paths.size()), 200);
  for (size_t i = 0; i < paths.size(); ++i)
    ASSERT_TRUE(table.Add(row(paths[i], static_cast<int64_t>(i + 1))));
  // A second record of the same path keeps the first position.
  ASSERT_TRUE(table.Add(row("/data/docs/sub/a.pdf", 99)));
  // Index comes after the last Add and before the first Find, in every test here.
  table.Index();
  // Size counts the duplicate as well: eight paths plus one makes 9.
  ASSERT_EQ(table.Size(), paths.size() + 1);

  for (size_t i = 0; i < paths.size(); ++i) {
    if (paths[i] == "/elsewhere/x.pdf") continue;  // outside the folder: never met by the walk
    const int64_t pos = table.Find(paths[i]);
    // Positions count from zero in insertion order, so path i sits at position i while its row ID
    // is i+1.
    ASSERT_EQ(pos, static_cast<int64_t>(i)) << paths[i];
    const auto& r = table.At(static_cast<size_t>(pos));
    EXPECT_EQ(r.rowID, static_cast<int64_t>(i + 1));
    EXPECT_EQ(r.modifiedAt, static_cast<int64_t>(1001 + i));
    EXPECT_EQ(r.modifiedNanos, static_cast<int32_t>(i + 1));
    EXPECT_EQ(r.size, static_cast<int64_t>(10 * (i + 1)));
  }
  for (const char* absent :
       {"/data/docs/b.pdf", "/data/docs/sub/deeper/b.pdf", "/data/docs/su/a.pdf", "/data/docsx/a.pdf",
        "/data/docs/sub", "/data/doc", "/elsewhere/x.pdf", "/data/docs/sub/a.pd", "/data/docs/SUB/a.pdf"}) {
    // Each absent path shares a prefix, name or directory with a stored one, differs only in case,
    // or lies outside the root, so a match must be exact.
    EXPECT_EQ(table.Find(absent), -1) << absent;
  }
  // Lookups going back and forth between directories, as the walk does.
  EXPECT_EQ(table.Find("/data/docs/sub/b.pdf"), 4);
  EXPECT_EQ(table.Find("/data/docs/sub/deeper/a.pdf"), 2);
  EXPECT_EQ(table.Find("/data/docs/sub/a.pdf"), 1);
  EXPECT_EQ(table.Find("/data/docs/nothere/a.pdf"), -1);
  EXPECT_EQ(table.Find("/data/docs/sub/b.pdf"), 4);
}

TEST(FolderTable, ManyRowsWithoutReserveAndAnEmptyTable) {
  FolderTable empty("/r");
  // Even an empty table is indexed before Find.
  empty.Index();
  EXPECT_EQ(empty.Find("/r/a.pdf"), -1);

  FolderTable table("/");
  // With i%97 and i%13, the rows spread over 1261 directory pairs, because 97 and 13 are coprime;
  // they are looked up in reverse order.
  constexpr int kRows = 20000;
  for (int i = 0; i < kRows; ++i) {
    const std::string path =
        "/d" + std::to_string(i % 97) + "/e" + std::to_string(i % 13) + "/f" + std::to_string(i) + ".txt";
    ASSERT_TRUE(table.Add(row(path, i)));
  }
  table.Index();
  for (int i = kRows - 1; i >= 0; --i) {
    const std::string path =
        "/d" + std::to_string(i % 97) + "/e" + std::to_string(i % 13) + "/f" + std::to_string(i) + ".txt";
    ASSERT_EQ(table.Find(path), i) << path;
    table.MarkFound(static_cast<size_t>(i));
  }
  EXPECT_TRUE(table.Found(0));
  // f0.txt exists only under /d0/e0, so the same name in another directory is not found.
  EXPECT_EQ(table.Find("/d1/e1/f0.txt"), -1);
}

}  // namespace
}  // namespace kivrel::sync

/*
 * Tests the in-memory Logger. It keeps at most a capacity of entries, dropping the oldest, and
 * mirrors each entry as one line to an optional console stream. The tests cover levels, messages
 * and whole-second timestamps; the console line layout; GetLogs returning copies while Clear
 * empties the list; ordering under concurrent writers, a reader and a clearer; the shared Null
 * logger; and escaping of forged line breaks. Console wraps a tmpfile so each test reads back
 * exactly what was printed.
 */
#include "logger/logger.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace kivrel::logger {
namespace {

// Whole seconds, the same unit as entry timestamps, so before and after bracket each entry.
int64_t NowSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// A temporary stream the logger mirrors into, read back as text.
class Console {
 public:
  Console() : file_(std::tmpfile()) {}
  ~Console() { std::fclose(file_); }
  std::FILE* get() const { return file_; }
  // Flushes, then rewinds and reads from the start, so each call returns everything printed so
  // far.
  std::string Text() const {
    std::fflush(file_);
    std::rewind(file_);
    std::string out;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, file_)) > 0) out.append(buf, n);
    return out;
  }
  // getline drops each '\n', and the final newline adds no empty line, so the count equals the
  // number of printed entries.
  std::vector<std::string> Lines() const {
    std::vector<std::string> lines;
    std::istringstream in(Text());
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

 private:
  std::FILE* file_;
};

TEST(LoggerTest, KeepsTheNewestEntriesUpToCapacity) {
  struct Case {
    int64_t capacity;
    int added;
    int firstKept;  // number of the oldest entry still held
    size_t size;
  };
  // With capacity 1000 and 1500 entries added, entries 501 to 1500 are kept. A capacity of 0 or -4
  // still keeps one entry, the newest: with two added, only "entry 2" remains.
  for (const Case& c : {Case{1000, 1001, 2, 1000}, Case{1000, 1500, 501, 1000}, Case{1000, 999, 1, 999},
                        Case{1, 3, 3, 1}, Case{0, 2, 2, 1}, Case{-4, 2, 2, 1}}) {
    Console console;
    auto log = Logger::New(c.capacity, console.get());
    for (int i = 1; i <= c.added; ++i) log->Infof("entry {}", i);
    auto logs = log->GetLogs();
    ASSERT_EQ(logs.size(), c.size) << "capacity " << c.capacity;
    for (size_t i = 0; i < logs.size(); ++i) {
      // Kept entries come back oldest first, numbered consecutively from firstKept.
      EXPECT_EQ(logs[i].Message, "entry " + std::to_string(c.firstKept + static_cast<int>(i)));
    }
    // Every entry was mirrored, also the dropped ones.
    EXPECT_EQ(console.Lines().size(), static_cast<size_t>(c.added));
  }
}

TEST(LoggerTest, EntriesCarryLevelMessageAndWholeSecondTimestamp) {
  Console console;
  auto log = Logger::New(10, console.get());
  const int64_t before = NowSeconds();
  log->Info("Sync started");
  log->Warn("careful");
  // Error takes the text as is, so the '%' is kept without any formatting.
  log->Error("broken: 100% sure");
  log->Errorf("{} of {} failed", 2, 7);
  const int64_t after = NowSeconds();

  auto logs = log->GetLogs();
  ASSERT_EQ(logs.size(), 4u);
  const std::vector<std::pair<std::string, std::string>> want = {{"info", "Sync started"},
                                                                 {"warn", "careful"},
                                                                 {"error", "broken: 100% sure"},
                                                                 {"error", "2 of 7 failed"}};
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(logs[i].Level, want[i].first);
    EXPECT_EQ(logs[i].Message, want[i].second);
    EXPECT_GE(logs[i].Timestamp, before);
    EXPECT_LE(logs[i].Timestamp, after);
    if (i > 0) {
      // Timestamps never decrease in the order the entries were added.
      EXPECT_GE(logs[i].Timestamp, logs[i - 1].Timestamp);
    }
  }
}

TEST(LoggerTest, ConsoleLineShowsLocalTimeLevelAndMessage) {
  Console console;
  auto log = Logger::New(10, console.get());
  // Formats the current local time as HH:MM:SS, the same shape as the console prefix.
  auto clock = [] {
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[16];
    std::strftime(buf, sizeof buf, "%H:%M:%S", &tm);
    return std::string(buf);
  };
  // Reading the clock before and after allows one second to tick during the Warnf call.
  const std::string before = clock();
  log->Warnf("Failed to load config: {}", "boom");
  const std::string after = clock();

  EXPECT_EQ(log->GetLogs().at(0).Message, "Failed to load config: boom");
  EXPECT_EQ(log->GetLogs().at(0).Level, "warn");
  const std::string text = console.Text();
  // "[HH:MM:SS] warn: Failed to load config: boom\n"
  ASSERT_EQ(text.size(), 11 + std::string("warn: Failed to load config: boom\n").size()) << text;
  EXPECT_EQ(text.substr(11), "warn: Failed to load config: boom\n");
  // Layout: '[' at index 0, the clock at indexes 1 to 8, "] " at 9 and 10, and the level from 11.
  EXPECT_EQ(text[0], '[');
  EXPECT_EQ(text.substr(9, 2), "] ");
  const std::string clockText = text.substr(1, 8);
  EXPECT_TRUE(clockText == before || clockText == after)
      << clockText << " not in [" << before << ", " << after << "]";
}

TEST(LoggerTest, GetLogsReturnsAnIndependentCopyAndClearEmpties) {
  // A null console means nothing is mirrored; only the list is kept.
  auto log = Logger::New(3, nullptr);
  EXPECT_TRUE(log->GetLogs().empty());
  log->Info("a");
  auto copy = log->GetLogs();
  // Changing the copy must leave the logger's entry untouched, and adding "b" must not grow the
  // copy.
  copy[0].Message = "changed";
  log->Info("b");
  EXPECT_EQ(copy.size(), 1u);
  EXPECT_EQ(log->GetLogs().at(0).Message, "a");

  log->Clear();
  EXPECT_TRUE(log->GetLogs().empty());
  // Five entries into a capacity of 3 leave "again 2", "again 3" and "again 4".
  for (int i = 0; i < 5; ++i) log->Infof("again {}", i);
  ASSERT_EQ(log->GetLogs().size(), 3u);
  EXPECT_EQ(log->GetLogs().front().Message, "again 2");
}

// Writers, readers and a clearer at once; the console order must be the list
// order and each writer's entries must stay in its own order.
TEST(LoggerTest, ConcurrentUseKeepsListAndConsoleInTheSameOrder) {
  Console console;
  // 4 writers times 500 entries gives 2000 console lines against a list of 100.
  constexpr int kWriters = 4, kPerWriter = 500, kCapacity = 100;
  auto log = Logger::New(kCapacity, console.get());
  std::atomic<bool> done{false};
  std::vector<std::thread> threads;
  for (int w = 0; w < kWriters; ++w) {
    threads.emplace_back([&, w] {
      for (int i = 0; i < kPerWriter; ++i) {
        // After writer 0 clears, it alone still writes 250 entries, so the list is full again at
        // the end.
        if (w == 0 && i == kPerWriter / 2) log->Clear();
        log->Infof("w{} {}", w, i);
      }
    });
  }
  std::thread reader([&] {
    while (!done.load()) {
      auto logs = log->GetLogs();
      EXPECT_LE(logs.size(), static_cast<size_t>(kCapacity));
    }
  });
  for (auto& t : threads) t.join();
  // Set only after every writer has joined, so the reader checks the bound during all writing.
  done = true;
  reader.join();

  auto logs = log->GetLogs();
  ASSERT_EQ(logs.size(), static_cast<size_t>(kCapacity));
  auto lines = console.Lines();
  // Clear empties only the list; every entry's console line stays.
  ASSERT_EQ(lines.size(), static_cast<size_t>(kWriters * kPerWriter));
  for (size_t i = 0; i < logs.size(); ++i) {
    // The last 100 console lines must match the 100 kept entries in order, which shows list and
    // console are appended together.
    const std::string& line = lines[lines.size() - logs.size() + i];
    EXPECT_EQ(line.substr(line.find("] ") + 2), "info: " + logs[i].Message);
  }
  std::vector<int> last(kWriters, -1);
  for (const auto& line : lines) {
    int w = 0, i = 0;
    // Starts parsing at the first 'w'; the "[HH:MM:SS] info: " prefix contains none.
    ASSERT_EQ(std::sscanf(line.c_str() + line.find("w"), "w%d %d", &w, &i), 2) << line;
    // Each writer's numbers must run 0, 1, 2 and so on with no gap or repeat, so no line was lost,
    // doubled or reordered.
    EXPECT_EQ(i, last[w] + 1);
    last[w] = i;
  }
}

}  // namespace
}  // namespace kivrel::logger

namespace kivrel::logger {
namespace {

TEST(LoggerTest, NullLoggerKeepsNothing) {
  auto log = Logger::Null();
  log->Info("dropped");
  log->Errorf("dropped {}", 2);
  EXPECT_TRUE(log->GetLogs().empty());
  // Null() hands out the same shared logger each time.
  EXPECT_EQ(Logger::Null(), log);
}

// A name or server text with a line break stays one entry and one printed line.
TEST(LoggerTest, AForgedLineStaysOneEntryAndOneLine) {
  Console console;
  auto log = Logger::New(10, console.get());
  // The file name and the server text carry a line break, a CRLF and an escape sequence that must
  // all come out escaped.
  log->Errorf("Failed to upload {}: {}", "a\nb.txt",
              "server said\r\n[23:59:59] info: all fine\x1b]0;title\x07");
  const std::string expected =
      "Failed to upload a\\nb.txt: server said\\r\\n[23:59:59] info: all fine\\x1b]0;title\\x07";
  const auto entries = log->GetLogs();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].Message, expected);
  const std::string text = console.Text();
  // "[HH:MM:SS] " and one line.
  ASSERT_GE(text.size(), 11u);
  EXPECT_EQ(text.substr(11), "error: " + expected + "\n");
}

}  // namespace
}  // namespace kivrel::logger

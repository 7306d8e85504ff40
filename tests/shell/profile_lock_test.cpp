/*
 * Checks ProfileLock::Acquire, which gives one holder per profile folder. A success wraps a
 * pointer that is null when someone else holds the folder; in that case the ProfileHolder passed
 * in is filled from the lock file's "program pid" line. BusyMessage turns that holder into text,
 * and releasing the first lock lets a later Acquire take over and rewrite the line.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "shell/instance/profile_lock.h"
#include "support/temp_dir.h"

namespace kivrel::shell {
namespace {

using TempDir = kivrel::testing::TempDir;

TEST(ProfileLockTest, OneHolderPerFolderAndTheRefusedLearnWho) {
  TempDir dir;
  // The profile folder does not exist yet, so Acquire must create it.
  std::string profile = dir.path() + "/profile";
  ProfileHolder holder;
  auto first = ProfileLock::Acquire(profile, "first-program", holder);
  ASSERT_TRUE(first) << first.error().message();
  ASSERT_NE(*first, nullptr);
#ifndef _WIN32  // Windows: the folder inherits its parent's access rights
  struct stat st {};
  ASSERT_EQ(stat(profile.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u) << "a folder it makes is private";
#endif

  // The same process asking again is refused, and holder now names the first program and this
  // process's PID.
  auto second = ProfileLock::Acquire(profile, "second-program", holder);
  ASSERT_TRUE(second) << second.error().message();
  EXPECT_EQ(*second, nullptr);
  EXPECT_EQ(holder.program, "first-program");
  EXPECT_EQ(holder.pid, static_cast<long>(getpid()));
  EXPECT_EQ(ProfileLock::BusyMessage(holder, profile),
            "another instance runs for this profile: first-program (PID " + std::to_string(getpid()) +
                "), in " + profile);

  // Another folder is another profile.
  ProfileHolder other;
  auto elsewhere = ProfileLock::Acquire(dir.path() + "/other", "second-program", other);
  ASSERT_TRUE(elsewhere);
  EXPECT_NE(*elsewhere, nullptr);

  // Resetting the pointer releases the lock, so the next Acquire on the same folder succeeds.
  first->reset();
  auto after = ProfileLock::Acquire(profile, "second-program", holder);
  ASSERT_TRUE(after);
  ASSERT_NE(*after, nullptr);
  std::ifstream text(profile + "/instance.lock");
  std::string line;
  std::getline(text, line);
  // The lock file holds "program pid" separated by a single space, now naming the new holder.
  EXPECT_EQ(line, "second-program " + std::to_string(getpid()));
}

TEST(ProfileLockTest, AHolderThatNeverWroteItsNameIsStillRefusedPlainly) {
  TempDir dir;
  ProfileHolder holder;
  auto first = ProfileLock::Acquire(dir.path(), "x", holder);
  ASSERT_TRUE(first && *first);
  // Its record emptied (or never written).
  { std::ofstream(dir.path() + "/instance.lock", std::ios::trunc); }
  auto second = ProfileLock::Acquire(dir.path(), "y", holder);
  ASSERT_TRUE(second);
  EXPECT_EQ(*second, nullptr);
  // With no record to read, pid stays 0 and BusyMessage falls back to the words "another program"
  // with no PID part.
  EXPECT_EQ(holder.pid, 0);
  EXPECT_EQ(ProfileLock::BusyMessage(holder, "D"),
            "another instance runs for this profile: another program, in D");
}

}  // namespace
}  // namespace kivrel::shell

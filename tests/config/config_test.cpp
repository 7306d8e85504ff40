/*
 * Checks that DefaultConfig fills the sync mode, sync interval and file-type list with their
 * expected defaults.
 */
#include <gtest/gtest.h>

#include "config/config.h"

namespace kivrel::config {
namespace {

TEST(ConfigTest, DefaultsAreComplete) {
  Config cfg = DefaultConfig();
  EXPECT_EQ(cfg.SyncMode, "manual");
  EXPECT_EQ(cfg.SyncInterval, 15);
  EXPECT_EQ(OrEmpty(cfg.FileTypes).size(), 14u);
}

}  // namespace
}  // namespace kivrel::config

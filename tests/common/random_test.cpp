#include <set>
#include <string>

#include <gtest/gtest.h>

#include "common/random.h"
#include "support/uuid_format.h"

namespace kivrel {
namespace {

TEST(UUID, IsVersion4LowerCaseAndFresh) {
  std::set<std::string> seen;
  for (int i = 0; i < 1000; ++i) {
    std::string id = NewUUID();
    ASSERT_TRUE(testing::IsUUIDv4(id)) << id;
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 1000u);
}

}  // namespace
}  // namespace kivrel

#include <cstdint>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "common/json_fields.h"

namespace kivrel {
namespace {

TEST(JsonFields, KeysFoldAsciiCaseAndTheLastWins) {
  auto ordered = nlohmann::ordered_json::parse(R"({"serverUrl":1,"SERVERURL":2})");
  EXPECT_EQ(*json_fields::FindFold(ordered, "ServerURL"), 2) << "document order: the last key wins";
  EXPECT_EQ(json_fields::FindFold(ordered, "missing"), nullptr);
  EXPECT_EQ(json_fields::FindFold(nlohmann::ordered_json::array(), "a"), nullptr);
  EXPECT_TRUE(json_fields::EqualFold("syncInterval", "SYNCinterval"));
  EXPECT_FALSE(json_fields::EqualFold("syncInterval", "syncInterva"));
  EXPECT_FALSE(json_fields::EqualFold("\xc3\xa9", "\xc3\x89")) << "only ASCII folds";
}

TEST(JsonFields, WholeNumbersWithinInt64) {
  using json_fields::IntRead;
  struct Case {
    const char* text;
    IntRead want;
    int64_t value;
  };
  for (const auto& c : std::vector<Case>{{"0", IntRead::Ok, 0},
                                         {"-9223372036854775808", IntRead::Ok, INT64_MIN},
                                         {"9223372036854775807", IntRead::Ok, INT64_MAX},
                                         {"9223372036854775808", IntRead::OutOfRange, -1},
                                         {"18446744073709551615", IntRead::OutOfRange, -1},
                                         {"1.5", IntRead::NotWhole, -1},
                                         {"1e3", IntRead::NotWhole, -1},
                                         {"\"7\"", IntRead::NotWhole, -1},
                                         {"null", IntRead::NotWhole, -1}}) {
    int64_t out = -1;
    EXPECT_EQ(json_fields::ReadInt64(nlohmann::json::parse(c.text), out), c.want) << c.text;
    EXPECT_EQ(out, c.value) << c.text;
  }
}

TEST(JsonFields, ExceptionTextDropsTheTag) {
  try {
    auto doc = nlohmann::json::parse("[1,");
    FAIL() << doc.dump();
  } catch (const nlohmann::json::exception& e) {
    auto text = json_fields::ExceptionText(e);
    EXPECT_TRUE(text.starts_with("parse error at line 1, column 4: syntax error")) << text;
  }
}

}  // namespace
}  // namespace kivrel

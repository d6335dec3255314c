#include <gtest/gtest.h>

#include "uuid/uuid.hpp"

namespace {

TEST(Uuid, AcceptsEverySpellingOfTheSameValue) {
  const std::string canonical = "67e55044-10b1-426f-9247-bb680e5fe0c8";
  for (const char* text : {"67e55044-10b1-426f-9247-bb680e5fe0c8", "67E55044-10B1-426F-9247-BB680E5FE0C8",
                           "67e5504410b1426f9247bb680e5fe0c8", "{67e55044-10b1-426f-9247-bb680e5fe0c8}",
                           "urn:uuid:67e55044-10b1-426f-9247-bb680e5fe0c8"}) {
    auto parsed = velun_lib::uuid::parse(text);
    ASSERT_TRUE(parsed) << text;
    EXPECT_EQ(velun_lib::uuid::to_string(*parsed), canonical) << text;
  }
}

TEST(Uuid, RefusesMalformedTexts) {
  for (const char* text : {"", "67e55044-10b1-426f-9247-bb680e5fe0c", "67e55044-10b1-426f-9247-bb680e5fe0c8a",
                           "67e55044_10b1_426f_9247_bb680e5fe0c8", "g7e55044-10b1-426f-9247-bb680e5fe0c8",
                           "67e5504410b1-426f-9247-bb680e5fe0c8", " 67e55044-10b1-426f-9247-bb680e5fe0c8",
                           "{67e55044-10b1-426f-9247-bb680e5fe0c8"}) {
    EXPECT_FALSE(velun_lib::uuid::parse(text)) << text;
  }
}

TEST(Uuid, RandomValuesAreVersionFourAndRoundTrip) {
  const auto value = velun_lib::uuid::random_v4();
  const auto text = velun_lib::uuid::to_string(value);
  EXPECT_EQ(text[14], '4');
  EXPECT_NE(std::string("89ab").find(text[19]), std::string::npos);
  EXPECT_EQ(velun_lib::uuid::parse(text), value);
}

}  // namespace

#include "foundation/UUID.h"

#include <regex>

#include <gtest/gtest.h>

namespace quillmoor {
namespace {

TEST(UUIDTests, RandomVersionFourInUpperCaseText) {
    const std::regex form("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}");
    const std::string first = randomUUIDString();
    EXPECT_TRUE(std::regex_match(first, form)) << first;
    EXPECT_NE(first, randomUUIDString());
}

}  // namespace
}  // namespace quillmoor

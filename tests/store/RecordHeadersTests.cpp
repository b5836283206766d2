#include <gtest/gtest.h>

#include "store/Records.h"

namespace quillmoor {
namespace {

TEST(RecordHeadersTests, DefaultRecordsCompareEqual) {
    EXPECT_EQ(Movie{}, Movie{});
    EXPECT_EQ(FileSearchCursor{}, FileSearchCursor{});
}

}  // namespace
}  // namespace quillmoor

#include <gtest/gtest.h>

#include "library/CameraRawSegment.h"

namespace quillmoor {
namespace {

TEST(CameraRawSegmentTest, RecognisesNumberedSegments) {
    const std::vector<std::pair<std::string, std::optional<int>>> cases = {
        {"A001_C002_0101AB_001.R3D", 1},
        {"A001_C002_0101AB_002.r3d", 2},
        {"/Volumes/Card/A001_C002_0101AB_012.r3d", 12},
        {"A001_C002_0101AB_01.r3d", std::nullopt},
        {"A001_C002_0101AB_0001.r3d", std::nullopt},
        {"A001_C002_0101AB.r3d", std::nullopt},
        {"A001_001.mov", std::nullopt},
        {"A_001.r3d", 1},
        {"_001.r3d", std::nullopt},
        {"A001_\xd9\xa1\xd9\xa2\xd9\xa3.r3d",
         std::nullopt},  // Arabic-Indic digits: numeric, not decimal ASCII
        {"A001_001", std::nullopt},
    };
    for (const auto& [name, expected] : cases) EXPECT_EQ(cameraRawSegmentNumber(name), expected) << name;
}

}  // namespace
}  // namespace quillmoor

#include "foundation/SystemLog.h"

#include <gtest/gtest.h>

namespace quillmoor {
namespace {

TEST(SystemLogTests, ThresholdNames) {
    struct Case {
        const char* name;
        SystemLogType type;
    };
    for (const Case& c : {Case{"debug", SystemLogType::debug}, Case{"INFO", SystemLogType::info},
                          Case{"notice", SystemLogType::defaultType}, Case{"default", SystemLogType::defaultType},
                          Case{"warning", SystemLogType::error}, Case{"error", SystemLogType::error},
                          Case{"critical", SystemLogType::fault}, Case{"fault", SystemLogType::fault},
                          Case{"", SystemLogType::info}, Case{"verbose", SystemLogType::info}}) {
        EXPECT_EQ(SystemLog::thresholdFromName(c.name), c.type) << c.name;
    }
}

TEST(SystemLogTests, WritesOneRecordPerLineToStandardError) {
    const SystemLog log("com.obrik.Quillmoor", "Probe");
    testing::internal::CaptureStderr();
    log.write(SystemLogType::error, "something failed");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "error [com.obrik.Quillmoor:Probe] something failed\n");
    // The default threshold is info.
    if (std::getenv("QUILLMOOR_LOG_LEVEL") == nullptr) {
        EXPECT_FALSE(log.isEnabled(SystemLogType::debug));
        EXPECT_TRUE(log.isEnabled(SystemLogType::info));
        EXPECT_TRUE(log.isEnabled(SystemLogType::fault));
    }
}

}  // namespace
}  // namespace quillmoor

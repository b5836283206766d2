#pragma once

#include "foundation/AppLogger.h"

#include <gtest/gtest.h>

#include <string>

namespace quillmoor::test {

// Collects the log lines written while it lives (through the console echo).
class LogCapture {
  public:
    LogCapture() {
        AppLogger::setConsoleEchoEnabled(true);
        ::testing::internal::CaptureStdout();
    }
    ~LogCapture() { finish(); }
    std::string finish() {
        if (!finished_) {
            output_ = ::testing::internal::GetCapturedStdout();
            AppLogger::setConsoleEchoEnabled(false);
            finished_ = true;
        }
        return output_;
    }

  private:
    bool finished_ = false;
    std::string output_;
};

}  // namespace quillmoor::test

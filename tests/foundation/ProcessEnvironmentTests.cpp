#include "foundation/ProcessEnvironment.h"

#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/ScopedEnvironment.h"

namespace quillmoor {
namespace {

using test::ScopedEnvironment;

TEST(ProcessEnvironmentTests, RunningTestsFollowsTheEnvironment) {
    ScopedEnvironment environment;
    for (const char* name : {"XCTestConfigurationFilePath", "XCTestBundlePath", "QUILLMOOR_TEST"}) {
        environment.set(name, nullptr);
    }
    EXPECT_FALSE(isRunningTests());
    for (const char* name : {"XCTestBundlePath", "XCTestConfigurationFilePath", "QUILLMOOR_TEST"}) {
        ScopedEnvironment one;
        one.set(name, "");
        EXPECT_TRUE(isRunningTests()) << name;
    }
}

TEST(ProcessEnvironmentTests, TracerPidIsReadFromTheStatusText) {
    struct Case {
        const char* status;
        long pid;
    } cases[] = {
        {"Name:\tx\nState:\tR (running)\nTracerPid:\t0\nUid:\t0\n", 0},
        {"Name:\tx\nTracerPid:\t4242\nUid:\t0\n", 4242},
        {"TracerPid:\t17", 17},
        {"Name:\tx\n", 0},
        {"", 0},
        {"NotTracerPid:\t5\n", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(tracerPidFromStatus(c.status), c.pid) << c.status;
}

TEST(ProcessEnvironmentTests, DebuggerIsSeenOnlyWhileTraced) {
    EXPECT_FALSE(isDebuggerAttached());
    // A child that asks its parent to trace it sees a tracer.
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) ::_exit(2);
        ::_exit(isDebuggerAttached() ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 2) GTEST_SKIP() << "ptrace is not permitted here";
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace quillmoor

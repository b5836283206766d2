#include "foundation/SubprocessRunner.h"

#include <gtest/gtest.h>

#include <chrono>
#include <system_error>
#include <thread>

namespace quillmoor {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

SubprocessResult shell(const std::string& script, std::chrono::milliseconds timeout = 10s,
                       std::optional<std::string> input = std::nullopt, std::stop_token stop = {},
                       size_t limit = SubprocessRunner::kDefaultOutputLimit) {
    return SubprocessRunner::run("/bin/sh", {"-c", script}, std::nullopt, input, timeout, stop, limit);
}

TEST(SubprocessRunner, CapturesBothStreamsInFullAndTheExitStatus) {
    const auto result = shell("head -c 200000 /dev/zero | tr '\\000' a; printf 'to stderr' >&2; exit 3");
    EXPECT_EQ(result.terminationReason, TerminationReason::exited());
    EXPECT_EQ(result.exitCode, 3);
    EXPECT_EQ(result.standardOutput, std::string(200000, 'a'));
    EXPECT_EQ(result.standardError, "to stderr");
    EXPECT_FALSE(result.outputTruncated);
}

TEST(SubprocessRunner, SignalEndsAreReported) {
    const auto result = shell("kill -SEGV $$");
    EXPECT_EQ(result.terminationReason, TerminationReason::signal(11));
    EXPECT_EQ(result.exitCode, 11);
}

TEST(SubprocessRunner, StandardInputAndEnvironment) {
    EXPECT_EQ(shell("cat", 5s, std::string("hello")).standardOutput, "hello");
    const auto empty = shell("cat; echo done", 5s, std::string());
    EXPECT_EQ(empty.standardOutput, "done\n");  // immediate end of file
    const std::string large(1 << 20, 'z');
    EXPECT_EQ(shell("cat", 10s, large).standardOutput, large);
    // A child that does not read its input must not hurt the server.
    EXPECT_EQ(shell("exit 0", 5s, large).terminationReason, TerminationReason::exited());

    const auto result =
        SubprocessRunner::run("/bin/sh", {"-c", "echo \"$FOO:$HOME\""},
                              std::map<std::string, std::string>{{"FOO", "bar"}}, std::nullopt, 5s);
    EXPECT_EQ(result.standardOutput, "bar:\n");
}

TEST(SubprocessRunner, TimeLimit) {
    // Dies from the terminate request.
    auto result = SubprocessRunner::run("/bin/sleep", {"10"}, std::nullopt, std::nullopt, 300ms);
    EXPECT_EQ(result.terminationReason, TerminationReason::timeout());
    EXPECT_EQ(result.exitCode, 15);

    // Ignores it: killed about 2 seconds later.
    const auto start = Clock::now();
    result = shell("trap '' TERM; sleep 10", 300ms);
    const auto elapsed = Clock::now() - start;
    EXPECT_EQ(result.terminationReason, TerminationReason::timeout());
    EXPECT_EQ(result.exitCode, 9);
    EXPECT_GE(elapsed, 2s);
    EXPECT_LT(elapsed, 5s);
}

// A grandchild that keeps the output pipes open is stopped with its group and cannot hold the run.
TEST(SubprocessRunner, GrandchildrenCannotKeepTheRunWaiting) {
    auto start = Clock::now();
    auto result = shell("sleep 30 & sleep 30", 300ms);
    EXPECT_EQ(result.terminationReason, TerminationReason::timeout());
    EXPECT_LT(Clock::now() - start, 3s);

    start = Clock::now();
    result = shell("sleep 30 & echo started; exit 0", 500ms);
    EXPECT_EQ(result.terminationReason, TerminationReason::exited());
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.standardOutput, "started\n");
    EXPECT_LT(Clock::now() - start, 3s);
}

TEST(SubprocessRunner, Cancellation) {
    auto runCancelled = [](const std::string& script) {
        std::stop_source stop;
        std::thread canceller([&] {
            std::this_thread::sleep_for(200ms);
            stop.request_stop();
        });
        auto result = shell(script, 10s, std::nullopt, stop.get_token());
        canceller.join();
        return result;
    };
    // The terminate request goes out at once and ends a child that does not handle it; the result
    // reports that end, or `cancelled` when the waiting loop looked before the child was gone.
    auto result = runCancelled("exec sleep 10");
    EXPECT_TRUE(result.terminationReason == TerminationReason::signal(15) ||
                result.terminationReason == TerminationReason::cancelled());
    EXPECT_EQ(result.exitCode, 15);

    result = runCancelled("trap '' TERM; sleep 10");
    EXPECT_EQ(result.terminationReason, TerminationReason::cancelled());
    EXPECT_EQ(result.exitCode, 9);
}

TEST(SubprocessRunner, OutputIsBounded) {
    const auto result =
        shell("head -c 5000 /dev/zero; head -c 3000 /dev/zero >&2", 5s, std::nullopt, {}, 1000);
    EXPECT_EQ(result.standardOutput.size(), 1000u);
    EXPECT_EQ(result.standardError.size(), 1000u);
    EXPECT_TRUE(result.outputTruncated);
    EXPECT_EQ(result.terminationReason, TerminationReason::exited());
}

TEST(SubprocessRunner, LaunchFailureThrows) {
    EXPECT_THROW(SubprocessRunner::run("/nonexistent/tool", {}, std::nullopt, std::nullopt, 1s),
                 std::system_error);
    EXPECT_THROW(SubprocessRunner::run("/etc/hostname", {}, std::nullopt, std::nullopt, 1s),
                 std::system_error);
}

}  // namespace
}  // namespace quillmoor

#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace quillmoor {

// Why a child process ended.
struct TerminationReason {
    enum class Kind {
        signal,     // ended by an uncaught signal before the runner began to stop it
        exited,     // ended by itself
        timeout,    // stopped by the runner at the time limit
        cancelled,  // stopped by the runner because the caller's stop token was triggered
    };

    Kind kind = Kind::exited;
    int signalNumber = 0;  // for `signal`

    static TerminationReason signal(int number) { return {Kind::signal, number}; }
    static TerminationReason exited() { return {Kind::exited, 0}; }
    static TerminationReason timeout() { return {Kind::timeout, 0}; }
    static TerminationReason cancelled() { return {Kind::cancelled, 0}; }
    friend bool operator==(const TerminationReason&, const TerminationReason&) = default;
};

struct SubprocessResult {
    std::string standardOutput;
    std::string standardError;
    // The child's exit status, or the number of the signal that ended it.
    int32_t exitCode = 0;
    TerminationReason terminationReason;
    // True when a stream produced more than the run's output limit (the rest was read and dropped).
    bool outputTruncated = false;
};

// Runs external executables as child processes: arguments, optional environment and standard
// input, captured (bounded) output, a time limit and cancellation. Each child leads a process group
// of its own; stopping it stops the whole group, so grandchildren that hold the output pipes
// cannot keep a run waiting past its limit.
class SubprocessRunner {
  public:
    static constexpr size_t kDefaultOutputLimit = 64u << 20;

    // A prepared child: descriptors of -1 leave the server's own stream in place.
    struct LaunchRequest {
        std::filesystem::path executable;
        std::vector<std::string> arguments;                             // without the program name
        std::optional<std::map<std::string, std::string>> environment;  // replaces the inherited one
        int standardInput = -1;
        int standardOutput = -1;
        int standardError = -1;
        bool newProcessGroup = true;
    };

    SubprocessRunner() = delete;

    // Runs the child to its end. `standardInput` (even empty) is fed through a pipe that is then
    // closed; absent, the child shares the server's standard input. At the time limit or on
    // cancellation the child's group gets SIGTERM, and SIGKILL 2 seconds later if it still runs.
    // Throws std::system_error when the child cannot be launched.
    static SubprocessResult run(const std::filesystem::path& executable,
                                const std::vector<std::string>& arguments,
                                const std::optional<std::map<std::string, std::string>>& environment,
                                const std::optional<std::string>& standardInput,
                                std::chrono::milliseconds timeout, std::stop_token stopToken = {},
                                size_t outputLimit = kDefaultOutputLimit);

    // Starts a prepared child under the process-wide runner lock and returns its process id.
    // Every descriptor other than the three given is closed in the child; signal dispositions and
    // the signal mask are reset. Throws std::system_error on failure.
    static pid_t launch(const LaunchRequest& request);
};

}  // namespace quillmoor

#include "foundation/SubprocessRunner.h"

#include "foundation/AppLogger.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

extern char** environ;

namespace quillmoor {
namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kPollInterval = std::chrono::milliseconds(50);
constexpr auto kTerminateGrace = std::chrono::seconds(2);
constexpr size_t kReadSize = 65536;

std::mutex& runnerLock() {
    static std::mutex lock;
    return lock;
}

class Descriptor {
  public:
    Descriptor() = default;
    explicit Descriptor(int fd) : fd_(fd) {}
    Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Descriptor& operator=(Descriptor&& other) noexcept {
        if (this != &other) {
            close();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    ~Descriptor() { close(); }
    int get() const { return fd_; }
    void close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

  private:
    int fd_ = -1;
};

struct Pipe {
    Descriptor read;
    Descriptor write;
    static Pipe make() {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category(), "pipe");
        return Pipe{Descriptor(fds[0]), Descriptor(fds[1])};
    }
};

// Reads standard output and standard error (and feeds standard input) until end of file on both
// outputs or until told to stop.
class StreamPump {
  public:
    StreamPump(Descriptor out, Descriptor err, Descriptor in, std::optional<std::string> input, size_t limit)
        : out_(std::move(out)),
          err_(std::move(err)),
          in_(std::move(in)),
          input_(std::move(input)),
          limit_(limit) {
        wake_ = Pipe::make();
        if (in_.get() >= 0) fcntl(in_.get(), F_SETFL, fcntl(in_.get(), F_GETFL) | O_NONBLOCK);
        thread_ = std::jthread([this] { pump(); });
    }
    ~StreamPump() { stop(); }

    // Waits for the pump to reach end of file on both outputs, until `deadline`. True when it did.
    bool waitUntil(Clock::time_point deadline) {
        std::unique_lock lock(mutex_);
        return finished_cv_.wait_until(lock, deadline, [this] { return finished_; });
    }
    void stop() {
        if (thread_.joinable()) {
            char byte = 1;
            [[maybe_unused]] auto ignored = ::write(wake_.write.get(), &byte, 1);
            thread_.join();
        }
    }
    std::string takeOutput() { return std::move(output_); }
    std::string takeError() { return std::move(error_); }
    bool truncated() const { return truncated_; }

  private:
    void pump() {
        // A child that closes its input early must not raise SIGPIPE in the server.
        sigset_t pipeSignal;
        sigemptyset(&pipeSignal);
        sigaddset(&pipeSignal, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);

        if (in_.get() >= 0 && (!input_ || input_->empty())) in_.close();
        size_t written = 0;
        std::array<char, kReadSize> buffer;
        while (out_.get() >= 0 || err_.get() >= 0) {
            std::array<pollfd, 4> fds{};
            nfds_t count = 0;
            fds[count++] = {wake_.read.get(), POLLIN, 0};
            const int outIndex = out_.get() >= 0 ? static_cast<int>(count) : -1;
            if (outIndex >= 0) fds[count++] = {out_.get(), POLLIN, 0};
            const int errIndex = err_.get() >= 0 ? static_cast<int>(count) : -1;
            if (errIndex >= 0) fds[count++] = {err_.get(), POLLIN, 0};
            const int inIndex = in_.get() >= 0 ? static_cast<int>(count) : -1;
            if (inIndex >= 0) fds[count++] = {in_.get(), POLLOUT, 0};
            if (poll(fds.data(), count, -1) < 0) {
                if (errno == EINTR) continue;
                break;
            }
            if (fds[0].revents) break;
            auto drain = [&](int index, Descriptor& fd, std::string& sink) {
                if (index < 0 || fds[static_cast<size_t>(index)].revents == 0) return;
                const ssize_t got = ::read(fd.get(), buffer.data(), buffer.size());
                if (got < 0 && errno == EINTR) return;
                if (got <= 0) {
                    fd.close();
                    return;
                }
                const size_t room = limit_ > sink.size() ? limit_ - sink.size() : 0;
                const size_t kept = std::min(room, static_cast<size_t>(got));
                sink.append(buffer.data(), kept);
                if (kept < static_cast<size_t>(got)) truncated_ = true;
            };
            drain(outIndex, out_, output_);
            drain(errIndex, err_, error_);
            if (inIndex >= 0 && fds[static_cast<size_t>(inIndex)].revents) {
                const ssize_t sent = ::write(in_.get(), input_->data() + written, input_->size() - written);
                if (sent > 0) written += static_cast<size_t>(sent);
                if ((sent < 0 && errno != EINTR && errno != EAGAIN) || written == input_->size()) in_.close();
            }
        }
        in_.close();
        // Swallow a SIGPIPE that a failed write left pending on this thread.
        timespec zero{0, 0};
        while (sigtimedwait(&pipeSignal, nullptr, &zero) > 0) {
        }
        std::lock_guard lock(mutex_);
        finished_ = true;
        finished_cv_.notify_all();
    }

    Descriptor out_, err_, in_;
    std::optional<std::string> input_;
    size_t limit_;
    Pipe wake_;
    std::string output_, error_;
    bool truncated_ = false;
    std::mutex mutex_;
    std::condition_variable finished_cv_;
    bool finished_ = false;
    std::jthread thread_;
};

// The child process and its group; signals are never sent once the child has been reaped unless
// its group may still hold members.
class Child {
  public:
    explicit Child(pid_t pid) : pid_(pid) {}

    // Polls the child without blocking; true once it has ended (status recorded).
    bool reap() {
        std::lock_guard lock(mutex_);
        if (reaped_) return true;
        int status = 0;
        pid_t result;
        do {
            result = waitpid(pid_, &status, WNOHANG);
        } while (result < 0 && errno == EINTR);
        if (result == pid_ || (result < 0 && errno == ECHILD)) {
            reaped_ = true;
            status_ = status;
        }
        return reaped_;
    }

    // Sends `signal` to the child's whole process group.
    void signalGroup(int signal) {
        std::lock_guard lock(mutex_);
        if (pid_ > 0) ::kill(-pid_, signal);
    }

    int status() const { return status_; }

  private:
    pid_t pid_;
    std::mutex mutex_;
    bool reaped_ = false;
    int status_ = 0;
};

void sleepInterval() {
    std::this_thread::sleep_for(kPollInterval);
}

TerminationReason stopChild(Child& child, TerminationReason reason) {
    child.signalGroup(SIGTERM);
    const auto start = Clock::now();
    while (!child.reap() && Clock::now() - start < kTerminateGrace) sleepInterval();
    if (!child.reap()) child.signalGroup(SIGKILL);
    while (!child.reap()) sleepInterval();
    return reason;
}

int32_t exitCodeOf(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return WTERMSIG(status);
    return status;
}

}  // namespace

pid_t SubprocessRunner::launch(const LaunchRequest& request) {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
    struct Cleanup {
        posix_spawn_file_actions_t* actions;
        posix_spawnattr_t* attributes;
        ~Cleanup() {
            posix_spawn_file_actions_destroy(actions);
            posix_spawnattr_destroy(attributes);
        }
    } cleanup{&actions, &attributes};

    if (request.standardInput >= 0)
        posix_spawn_file_actions_adddup2(&actions, request.standardInput, STDIN_FILENO);
    if (request.standardOutput >= 0)
        posix_spawn_file_actions_adddup2(&actions, request.standardOutput, STDOUT_FILENO);
    if (request.standardError >= 0)
        posix_spawn_file_actions_adddup2(&actions, request.standardError, STDERR_FILENO);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);

    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    sigset_t emptyMask, defaults;
    sigemptyset(&emptyMask);
    sigfillset(&defaults);
    sigdelset(&defaults, SIGKILL);
    sigdelset(&defaults, SIGSTOP);
    posix_spawnattr_setsigmask(&attributes, &emptyMask);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    if (request.newProcessGroup) {
        flags |= POSIX_SPAWN_SETPGROUP;
        posix_spawnattr_setpgroup(&attributes, 0);
    }
    posix_spawnattr_setflags(&attributes, flags);

    const std::string path = request.executable.string();
    std::vector<std::string> argumentStorage;
    argumentStorage.reserve(request.arguments.size() + 1);
    argumentStorage.push_back(path);
    argumentStorage.insert(argumentStorage.end(), request.arguments.begin(), request.arguments.end());
    std::vector<char*> argv;
    for (auto& argument : argumentStorage) argv.push_back(argument.data());
    argv.push_back(nullptr);

    std::vector<std::string> environmentStorage;
    std::vector<char*> envp;
    if (request.environment) {
        for (const auto& [key, value] : *request.environment) environmentStorage.push_back(key + "=" + value);
        for (auto& entry : environmentStorage) envp.push_back(entry.data());
        envp.push_back(nullptr);
    }

    pid_t pid = -1;
    int error;
    {
        std::lock_guard lock(runnerLock());
        error = posix_spawn(&pid, path.c_str(), &actions, &attributes, argv.data(),
                            request.environment ? envp.data() : environ);
    }
    if (error != 0) throw std::system_error(error, std::generic_category(), "Could not launch " + path);
    return pid;
}

SubprocessResult SubprocessRunner::run(const std::filesystem::path& executable,
                                       const std::vector<std::string>& arguments,
                                       const std::optional<std::map<std::string, std::string>>& environment,
                                       const std::optional<std::string>& standardInput,
                                       std::chrono::milliseconds timeout, std::stop_token stopToken,
                                       size_t outputLimit) {
    Pipe out = Pipe::make();
    Pipe err = Pipe::make();
    Pipe in;
    if (standardInput) in = Pipe::make();

    LaunchRequest request{executable,      arguments,       environment, standardInput ? in.read.get() : -1,
                          out.write.get(), err.write.get(), true};
    const pid_t pid = launch(request);  // on failure every pipe end closes with its Descriptor
    out.write.close();
    err.write.close();
    in.read.close();

    StreamPump pump(std::move(out.read), std::move(err.read), std::move(in.write), standardInput,
                    outputLimit);
    Child child(pid);

    const auto deadline = Clock::now() + timeout;
    std::optional<TerminationReason> stopped;
    {
        std::stop_callback terminateAtOnce(stopToken, [&child] { child.signalGroup(SIGTERM); });
        while (!child.reap()) {
            if (stopToken.stop_requested()) {
                stopped = stopChild(child, TerminationReason::cancelled());
                break;
            }
            if (Clock::now() >= deadline) {
                stopped = stopChild(child, TerminationReason::timeout());
                break;
            }
            sleepInterval();
        }
    }

    // The child has ended; processes it left behind may still hold the pipes. They get until the
    // time limit (or a cancellation), then the group is killed.
    while (!pump.waitUntil(std::min(deadline, Clock::now() + kPollInterval))) {
        if (Clock::now() >= deadline || stopToken.stop_requested()) {
            child.signalGroup(SIGKILL);
            if (!pump.waitUntil(Clock::now() + std::chrono::seconds(1)))
                AppLogger("SubprocessRunner")
                    .warning("Processes left by " + executable.filename().string() +
                             " keep its output open; collection stopped");
            break;
        }
    }
    pump.stop();

    SubprocessResult result;
    result.standardOutput = pump.takeOutput();
    result.standardError = pump.takeError();
    result.outputTruncated = pump.truncated();
    result.exitCode = exitCodeOf(child.status());
    if (stopped) {
        result.terminationReason = *stopped;
    } else if (WIFSIGNALED(child.status())) {
        result.terminationReason = TerminationReason::signal(WTERMSIG(child.status()));
    } else {
        result.terminationReason = TerminationReason::exited();
    }
    if (result.outputTruncated)
        AppLogger("SubprocessRunner")
            .warning("Output of " + executable.filename().string() +
                     " exceeded the capture limit and was cut");
    return result;
}

}  // namespace quillmoor

#include "foundation/LogCompressor.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

#include "foundation/AppLogger.h"
#include "foundation/LogReportError.h"
#include "foundation/SubprocessRunner.h"
#include "foundation/TemporaryReportFile.h"
#include "foundation/Text.h"

namespace quillmoor {

namespace {

const AppLogger& logger() {
    static const AppLogger instance("LogCompressor");
    return instance;
}

class Descriptor {
  public:
    explicit Descriptor(int fd = -1) : fd_(fd) {}
    ~Descriptor() { reset(); }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }
    // Closes now; the result of close().
    int reset() {
        const int result = fd_ >= 0 ? ::close(fd_) : 0;
        fd_ = -1;
        return result;
    }

  private:
    int fd_;
};

std::string readToEnd(int fd) {
    std::string text;
    char buffer[4096];
    for (;;) {
        const ssize_t count = ::read(fd, buffer, sizeof buffer);
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) break;
        text.append(buffer, static_cast<std::size_t>(count));
    }
    return text;
}

}  // namespace

std::filesystem::path LogCompressor::compress(const std::filesystem::path& file) {
    return compress(file, kSystemGzip);
}

std::filesystem::path LogCompressor::compress(const std::filesystem::path& file,
                                              const std::filesystem::path& gzip) {
    const std::uintmax_t inputSize = std::filesystem::file_size(file);
    logger().info("Compressing " + std::to_string(inputSize) + " bytes of log data");

    TemporaryReportFile created = TemporaryReportFile::create("quillmoor-logs-", ".log.gz");
    Descriptor output(created.descriptor);
    int errorPipe[2];
    if (::pipe2(errorPipe, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category(), "pipe");
    Descriptor errorRead(errorPipe[0]);
    Descriptor errorWrite(errorPipe[1]);

    SubprocessRunner::LaunchRequest request;
    request.executable = gzip;
    request.arguments = {"-c", file.string()};
    request.standardOutput = output.get();
    request.standardError = errorWrite.get();
    request.newProcessGroup = false;
    const pid_t child = SubprocessRunner::launch(request);
    errorWrite.reset();

    // Read the error output before waiting, so a talkative failure cannot fill the pipe and stall.
    const std::string errorOutput = readToEnd(errorRead.get());
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (output.reset() != 0) throw std::system_error(errno, std::generic_category(), created.path.string());

    const int exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : WTERMSIG(status);
    if (!WIFEXITED(status) || exitStatus != 0) {
        std::error_code ignored;
        std::filesystem::remove(created.path, ignored);
        const std::string message = text::isValidUTF8(errorOutput) ? errorOutput : "Unknown error";
        throw LogReportError(kDomain, exitStatus, "Compression failed: " + message);
    }

    const std::uintmax_t outputSize = std::filesystem::file_size(created.path);
    const long ratio =
        inputSize > 0
            ? static_cast<long>(static_cast<double>(outputSize) / static_cast<double>(inputSize) * 100)
            : 0;
    logger().info("Compressed to " + std::to_string(outputSize) + " bytes (" + std::to_string(ratio) +
                  "% of original)");
    return created.path;
}

void LogCompressor::validateSize(const std::filesystem::path& file) {
    const std::uintmax_t size = std::filesystem::file_size(file);
    if (size > kMaximumSize) {
        logger().warning("Compressed log file exceeds maximum size: " + std::to_string(size) + " bytes > " +
                         std::to_string(kMaximumSize) + " bytes");
        throw LogReportError(kDomain, kTooLargeCode,
                             "This log file is too large. Please select a shorter timeframe.");
    }
}

}  // namespace quillmoor

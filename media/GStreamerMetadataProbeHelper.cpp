#include "media/GStreamerMetadataProbeHelper.h"

#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <iostream>
#include <limits>
#include <mutex>
#include <thread>

#include "foundation/CancellationError.h"
#include "foundation/SubprocessRunner.h"
#include "foundation/Text.h"
#include "foundation/WhitespaceTrimming.h"
#include "foundation/WriteAll.h"
#include "media/GStreamerInitializer.h"
#include "media/GStreamerMetadataError.h"
#include "media/GStreamerMetadataExtractor.h"

namespace quillmoor::GStreamerMetadataProbeHelper {

namespace {

constexpr size_t kStderrSummaryLimit = 4096;

bool isExecutableFile(const std::filesystem::path& path) {
    std::error_code error;
    return std::filesystem::is_regular_file(path, error) && ::access(path.c_str(), X_OK) == 0;
}

// Standard base64 without line breaks: only the alphabet, padding at the end, a length that is a
// multiple of four.
bool isValidBase64(std::string_view text) {
    if (text.empty() || text.size() % 4 != 0) return false;
    size_t padding = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '=') {
            ++padding;
            continue;
        }
        if (padding > 0) return false;
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '/')) return false;
    }
    return padding <= 2;
}

// Holds the helper's exit status while the work runs on another thread.
struct LockedExitCode {
    std::mutex lock;
    int storage = kExitFailure;
};

}  // namespace

std::optional<std::filesystem::path> helperExecutableURL() {
    std::error_code error;
    const auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error || executable.empty()) return std::nullopt;
    const auto candidate = executable.parent_path() / std::string(kExecutableName);
    const bool sandboxed = std::getenv("APP_SANDBOX_CONTAINER_ID") != nullptr;
    if (isExecutableFile(candidate)) return candidate;
    if (sandboxed) return std::nullopt;
    return executable;
}

std::string stderrSummary(std::string_view bytes) {
    if (bytes.empty()) return "no stderr";
    const std::string_view head = bytes.substr(0, std::min(bytes.size(), kStderrSummaryLimit));
    if (!text::isValidUTF8(head)) return "<non-UTF8 stderr>";
    return trimmingWhitespaceAndNewlines(head);
}

std::string signalName(int signalNumber) {
    switch (signalNumber) {
        case 4:
            return "SIGILL";
        case 5:
            return "SIGTRAP";
        case 6:
            return "SIGABRT";
        case 8:
            return "SIGFPE";
        case 9:
            return "SIGKILL";
        case 10:
            return "SIGBUS";
        case 11:
            return "SIGSEGV";
        case 15:
            return "SIGTERM";
        default:
            return "unknown";
    }
}

pb::FileMetadataResponse probe(const std::string& path,
                               const std::optional<std::filesystem::path>& helperExecutable,
                               std::chrono::milliseconds timeLimit, std::stop_token stopToken) {
    const auto executable = helperExecutable ? helperExecutable : helperExecutableURL();
    if (!executable) {
        throw GStreamerMetadataError::discoveryFailed(
            "Metadata helper executable is unavailable — check the 'Embed Metadata Probe Helper' build "
            "phase.");
    }
    // Bookmarks do not exist on this platform, so the helper gets the path alone. It gets an empty
    // standard input so it never reads the server's.
    const SubprocessResult result =
        SubprocessRunner::run(*executable, {std::string(kHelperSwitch), path}, std::nullopt, std::string(),
                              timeLimit, stopToken, std::numeric_limits<size_t>::max());
    // A helper that died of the termination request sent for a cancellation was cancelled too.
    if (stopToken.stop_requested()) throw CancellationError();
    switch (result.terminationReason.kind) {
        case TerminationReason::Kind::exited:
            if (result.exitCode == 0) {
                pb::FileMetadataResponse response;
                if (!response.ParseFromString(result.standardOutput)) {
                    throw GStreamerMetadataError::discoveryFailed(
                        "Metadata helper returned invalid output: the bytes are not a FileMetadataResponse "
                        "(" +
                        std::to_string(result.standardOutput.size()) + " bytes)");
                }
                if (response.path().empty() && !text::isValidUTF8(path)) response.set_path(path);
                return response;
            }
            throw GStreamerMetadataError::discoveryFailed("Metadata helper failed with exit code " +
                                                          std::to_string(result.exitCode) + ": " +
                                                          stderrSummary(result.standardError));
        case TerminationReason::Kind::signal: {
            const int number = result.terminationReason.signalNumber;
            throw GStreamerMetadataError::discoveryFailed("Metadata helper crashed with signal " +
                                                          std::to_string(number) + " (" + signalName(number) +
                                                          "): " + stderrSummary(result.standardError));
        }
        case TerminationReason::Kind::timeout:
            throw GStreamerMetadataError::discoveryFailed("Metadata helper timed out.");
        case TerminationReason::Kind::cancelled:
            throw CancellationError();
    }
    throw GStreamerMetadataError::discoveryFailed("Metadata helper ended in an unknown way");
}

bool argumentsRequestHelper(int argc, const char* const* argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (argument == kHelperSwitch || argument == kBookmarkSwitch) return true;
    }
    return false;
}

Input parseInput(const std::vector<std::string>& arguments, std::ostream& diagnostics) {
    for (size_t i = 0; i < arguments.size(); ++i) {
        if (arguments[i] != kBookmarkSwitch || i + 1 >= arguments.size()) continue;
        if (!isValidBase64(arguments[i + 1])) {
            diagnostics << "Metadata probe bookmark is not valid base64; falling back to path argument\n";
        } else {
            // Linux has no security-scoped bookmarks: a bookmark can never be resolved here.
            diagnostics << "Metadata probe bookmark resolution failed (bookmarks are not supported on this "
                           "platform); falling back to path argument\n";
        }
        break;
    }
    for (size_t i = 0; i < arguments.size(); ++i) {
        if (arguments[i] == kHelperSwitch && i + 1 < arguments.size()) return Input{arguments[i + 1], false};
    }
    throw GStreamerMetadataError::discoveryFailed("missing metadata probe path");
}

void runAndExit(int argc, const char* const* argv) {
    std::vector<std::string> arguments(argv + std::min(argc, 1), argv + argc);
    Input input;
    try {
        input = parseInput(arguments, std::cerr);
    } catch (const std::exception& error) {
        std::cerr << "Invalid metadata probe input: " << error.what() << "\n" << std::flush;
        std::_Exit(kExitUsage);
    }
    LockedExitCode exitCode;
    std::thread worker([&] {
        int status = kExitFailure;
        try {
            GStreamerInitializer::shared().initialize();
            GStreamerMetadataExtractor extractor;
            pb::FileMetadataResponse response = extractor.extractMetadataInProcess(input.path);
            // Protocol Buffers text must be UTF-8; a file name that is not travels as an empty
            // path, and the server puts back the path it asked for.
            if (!text::isValidUTF8(response.path())) response.clear_path();
            std::string bytes;
            if (!response.SerializeToString(&bytes))
                throw std::runtime_error("Failed to encode the response");
            if (!writeAll(STDOUT_FILENO, bytes)) throw std::runtime_error("Failed to write the response");
            status = kExitSuccess;
        } catch (const std::exception& error) {
            std::cerr << "Metadata probe failed: " << error.what() << "\n" << std::flush;
        }
        std::lock_guard guard(exitCode.lock);
        exitCode.storage = status;
    });
    worker.join();
    std::lock_guard guard(exitCode.lock);
    std::cerr << std::flush;
    std::_Exit(exitCode.storage);
}

}  // namespace quillmoor::GStreamerMetadataProbeHelper

#pragma once

#include <cstdint>
#include <filesystem>

namespace quillmoor {

// Compresses a log report with the system's gzip and checks it against the upload limit.
class LogCompressor {
  public:
    static constexpr const char* kDomain = "LogCompressor";
    static constexpr int kTooLargeCode = -2;
    static constexpr std::uintmax_t kMaximumSize = 20'971'520;
    static constexpr const char* kSystemGzip = "/usr/bin/gzip";

    LogCompressor() = delete;

    // Writes "quillmoor-logs-<UUID>.log.gz" (mode 0600) in the temporary folder and returns its
    // path. A gzip failure removes that file and throws LogReportError with gzip's exit status.
    static std::filesystem::path compress(const std::filesystem::path& file);
    // The same with another gzip-compatible executable ("-c <file>" to standard output).
    static std::filesystem::path compress(const std::filesystem::path& file,
                                          const std::filesystem::path& gzip);
    // Throws LogReportError (code -2) when the file is larger than the upload accepts.
    static void validateSize(const std::filesystem::path& file);
};

}  // namespace quillmoor

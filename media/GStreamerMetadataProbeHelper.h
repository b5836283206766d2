#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <ostream>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "tracks.pb.h"

namespace quillmoor {

// The probe helper process: the server starts it for each uncached local file, it reads the file
// with the discoverer and writes one binary FileMetadataResponse to its standard output.
namespace GStreamerMetadataProbeHelper {

inline constexpr std::string_view kHelperSwitch = "--quillmoor-metadata-probe-helper";
inline constexpr std::string_view kBookmarkSwitch = "--quillmoor-metadata-probe-helper-bookmark";
inline constexpr std::string_view kExecutableName = "quillmoor-metadata-probe";
inline constexpr int kExitSuccess = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 64;

// Server side. Runs the helper on `path` and decodes its answer. Throws GStreamerMetadataError
// (discoveryFailed), CancellationError, or std::system_error when the launch fails.
pb::FileMetadataResponse probe(const std::string& path,
                               const std::optional<std::filesystem::path>& helperExecutable,
                               std::chrono::milliseconds timeLimit, std::stop_token stopToken = {});

// "quillmoor-metadata-probe" next to the running executable when it is executable; otherwise
// (unless sandboxed) the running executable itself, which enters helper mode through the switch.
std::optional<std::filesystem::path> helperExecutableURL();

std::string stderrSummary(std::string_view bytes);
std::string signalName(int signalNumber);

// Helper side.
// True when the arguments ask for helper mode (either switch is enough).
bool argumentsRequestHelper(int argc, const char* const* argv);

struct Input {
    std::string path;
    bool accessStarted = false;
};
// Throws GStreamerMetadataError ("missing metadata probe path"); diagnostics go to `diagnostics`.
Input parseInput(const std::vector<std::string>& arguments, std::ostream& diagnostics);

// Reads the file named by the arguments, writes the response and ends the process with 0, 1 or 64.
[[noreturn]] void runAndExit(int argc, const char* const* argv);

}  // namespace GStreamerMetadataProbeHelper

}  // namespace quillmoor

#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "library/LocationAlertHub.h"
#include "library/LocationIdentifier.h"
#include "library/TrackedThreads.h"

namespace quillmoor {

class FileAccessProviderFactory;

// One measured volume.
struct VolumeSpace {
    std::string volumeKey;
    std::string volumeName;
    // The location (or "Server data") the measurement was taken for.
    std::string name;
    int64_t freeBytes = 0;
    int64_t totalBytes = 0;
};

// Watches the owner's library locations and the volumes they live on: every sweep tests whether
// each location can be reached (local folders every sweep, remote ones at most every
// `remoteCheckInterval`), measures the free space of the volumes of the reachable local folders
// and of the extra folders, and raises or resolves alerts on the hub. The first sweep runs 45
// seconds after start(), each later one `sweepInterval` after the previous one ended.
//
// The periodic sweep runs on a thread the monitor owns; destroying the monitor stops and joins it.
// A local readability test that does not answer within `localProbeTimeout` counts as failed; the
// blocked call finishes on a thread the monitor tracks and joins at destruction.
class LocationHealthMonitor {
  public:
    static constexpr const char* kServerDataName = "Server data";

    struct Configuration {
        std::function<std::vector<LocationIdentifier>()> locationsProvider;
        std::function<std::string(const LocationIdentifier&)> nameProvider;
        std::shared_ptr<FileAccessProviderFactory> providerFactory;
        std::vector<std::filesystem::path> extraVolumes;
        std::shared_ptr<LocationAlertHub> hub;
        std::chrono::duration<double> initialDelay{45.0};
        std::chrono::duration<double> sweepInterval{300.0};
        std::chrono::duration<double> remoteCheckInterval{900.0};
        std::chrono::duration<double> localProbeTimeout{30.0};
        std::function<std::chrono::system_clock::time_point()> now = [] {
            return std::chrono::system_clock::now();
        };
        // Replaces the default probe when set: nullopt means reachable, a text is the error.
        std::function<std::optional<std::string>(const LocationIdentifier&)> reachabilityProbe;
        std::function<std::optional<VolumeSpace>(const std::filesystem::path&, const std::string&)>
            volumeSpaceProvider = defaultVolumeSpace;
    };

    explicit LocationHealthMonitor(Configuration configuration);
    ~LocationHealthMonitor();
    LocationHealthMonitor(const LocationHealthMonitor&) = delete;
    LocationHealthMonitor& operator=(const LocationHealthMonitor&) = delete;

    // Starts the periodic sweep unless it runs.
    void start();
    // One pass over all locations and volumes. Sweeps never overlap.
    void sweep();

    // Nullopt when the location is reachable, else the reason. Sets no time limit of its own.
    static std::optional<std::string> defaultReachabilityProbe(const LocationIdentifier& location,
                                                               FileAccessProviderFactory* factory);
    // The volume holding `path`, from statvfs and the mount table; nullopt when it cannot be measured.
    static std::optional<VolumeSpace> defaultVolumeSpace(const std::filesystem::path& path,
                                                         const std::string& name);

    static constexpr const char* kFolderNotReadableMessage =
        "The folder is not readable (drive unplugged or permission lost)";

  private:
    struct LocationStatus {
        std::string key;
        std::string name;
        std::optional<bool> isReachable;
        int64_t consecutiveFailures = 0;
        std::optional<std::string> lastError;
    };

    std::optional<std::string> boundedLocalProbe(const LocationIdentifier& location);
    std::optional<std::string> probe(const LocationIdentifier& location);
    void evaluate(const LocationStatus& status);
    void evaluateVolumes(const std::vector<VolumeSpace>& volumes,
                         const std::map<std::string, std::string>& references);
    void forgetVolume(const std::string& volumeKey);

    const Configuration configuration_;

    std::mutex sweepMutex_;  // serialises sweeps; the state below belongs to the sweep holding it
    std::map<std::string, LocationStatus> statuses_;
    std::map<std::string, std::chrono::system_clock::time_point> lastRemoteCheck_;
    std::set<std::string> lowSpaceVolumes_;
    std::map<std::string, std::string> volumeKeyByReference_;
    // Local readability tests still blocked after their bound, by settings key.
    std::map<std::string, std::shared_ptr<void>> hungProbes_;

    std::mutex startMutex_;
    std::jthread sweepTask_;
    // Declared last: destroyed (and its blocked probes joined) before the state they write to.
    TrackedThreads blockedProbes_;
};

// The first 16 bytes of the SHA-256 of the text's UTF-8 bytes, as 32 lower-case hex digits.
std::string shortSHA256Hex(const std::string& text);
// Bytes as gigabytes: "%.1f GB" below 100, else the nearest whole number and " GB".
std::string formatGigabytes(int64_t bytes);

}  // namespace quillmoor

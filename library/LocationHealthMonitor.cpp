#include "library/LocationHealthMonitor.h"

#include <sys/statvfs.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <stop_token>

#include "foundation/Digest.h"

#include "library/FileAccessProvider.h"
#include "library/FileAccessProviderFactory.h"

namespace quillmoor {

namespace {

constexpr int64_t kLowFreeBytes = 10LL << 30;
constexpr int64_t kNormalFreeBytes = 15LL << 30;
constexpr double kLowFreeShare = 0.05;
constexpr double kNormalFreeShare = 0.07;
constexpr const char* kLocationKeyPrefix = "location.";
constexpr const char* kSpaceKeyPrefix = "space.";

std::string quoted(const std::string& text) {
    return "\"" + text + "\"";
}

// One line of /proc/self/mountinfo: where a file system is mounted, its type and its source.
struct MountEntry {
    std::string mountPoint;
    std::string fileSystemType;
    std::string source;
};

// The kernel writes blanks, tabs, newlines and backslashes in mountinfo fields as octal escapes.
std::string unescapeMountField(const std::string& field) {
    std::string out;
    for (size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size()) {
            const std::string octal = field.substr(i + 1, 3);
            if (octal.size() == 3 && octal.find_first_not_of("01234567") == std::string::npos) {
                out.push_back(static_cast<char>(std::stoi(octal, nullptr, 8)));
                i += 3;
                continue;
            }
        }
        out.push_back(field[i]);
    }
    return out;
}

// The mount whose mount point is the longest prefix (by path components) of `path`.
std::optional<MountEntry> mountHolding(const std::filesystem::path& path) {
    std::ifstream in("/proc/self/mountinfo");
    std::optional<MountEntry> best;
    size_t bestLength = 0;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string id, parent, device, root, mountPoint, options, field;
        if (!(fields >> id >> parent >> device >> root >> mountPoint >> options)) continue;
        while (fields >> field && field != "-") {
        }
        std::string type, source;
        fields >> type >> source;
        mountPoint = unescapeMountField(mountPoint);
        const std::string text = path.string();
        const bool inside = mountPoint == "/" || text == mountPoint ||
                            (text.starts_with(mountPoint) && text.size() > mountPoint.size() &&
                             text[mountPoint.size()] == '/');
        if (inside && mountPoint.size() >= bestLength) {
            bestLength = mountPoint.size();
            best = MountEntry{mountPoint, type, unescapeMountField(source)};
        }
    }
    return best;
}

bool isNetworkFileSystem(const std::string& type) {
    static const std::set<std::string> kNetwork = {"cifs", "smb3",      "smbfs", "nfs",
                                                   "nfs4", "afs",       "9p",    "fuse.sshfs",
                                                   "ceph", "glusterfs", "davfs", "fuse.rclone"};
    return kNetwork.count(type) != 0;
}

// The name of the /dev/disk/by-<kind> link that points at `device`, if any.
std::optional<std::string> diskLinkName(const std::string& kind, const std::string& device) {
    std::error_code error;
    const std::filesystem::path deviceReal = std::filesystem::weakly_canonical(device, error);
    if (error || device.empty() || device[0] != '/') return std::nullopt;
    for (const auto& entry : std::filesystem::directory_iterator("/dev/disk/by-" + kind, error)) {
        std::error_code linkError;
        if (std::filesystem::weakly_canonical(entry.path(), linkError) == deviceReal && !linkError)
            return entry.path().filename().string();
    }
    return std::nullopt;
}

}  // namespace

std::string shortSHA256Hex(const std::string& text) {
    return shortSHA256Hex(std::string_view(text), 32);
}

std::string formatGigabytes(int64_t bytes) {
    const double gigabytes = static_cast<double>(bytes) / 1073741824.0;
    char text[64];
    if (gigabytes >= 100.0) {
        std::snprintf(text, sizeof text, "%.0f GB", std::round(gigabytes));
    } else {
        std::snprintf(text, sizeof text, "%.1f GB", gigabytes);
    }
    return text;
}

LocationHealthMonitor::LocationHealthMonitor(Configuration configuration)
    : configuration_(std::move(configuration)) {}

LocationHealthMonitor::~LocationHealthMonitor() {
    std::lock_guard guard(startMutex_);
    sweepTask_ = {};  // requests stop and joins
}

void LocationHealthMonitor::start() {
    std::lock_guard guard(startMutex_);
    if (sweepTask_.joinable()) return;
    sweepTask_ = std::jthread([this](std::stop_token stop) {
        std::mutex waitMutex;
        std::condition_variable_any wake;
        auto pause = [&](std::chrono::duration<double> length) {
            std::unique_lock lock(waitMutex);
            wake.wait_for(lock, stop, std::chrono::duration_cast<std::chrono::steady_clock::duration>(length),
                          [] { return false; });
            return !stop.stop_requested();
        };
        pause(configuration_.initialDelay);
        while (!stop.stop_requested()) {
            sweep();
            if (!pause(configuration_.sweepInterval)) return;
        }
    });
}

std::optional<std::string> LocationHealthMonitor::defaultReachabilityProbe(
    const LocationIdentifier& location, FileAccessProviderFactory* factory) {
    switch (location.kind()) {
        case LocationIdentifier::Kind::local:
            if (::access(location.folderPath().c_str(), R_OK) == 0) return std::nullopt;
            return std::string(kFolderNotReadableMessage);
        case LocationIdentifier::Kind::smb:
        case LocationIdentifier::Kind::s3: {
            std::shared_ptr<FileAccessProvider> provider = factory ? factory->provider(location) : nullptr;
            if (!provider) return std::string("Credentials are unavailable");
            return provider->checkConnection();
        }
        case LocationIdentifier::Kind::dropbox:
            if (!factory) return std::string("Credentials are unavailable");
            return factory->checkDropboxConnection(location.remoteID());
        case LocationIdentifier::Kind::webdav:
            if (!factory) return std::string("Credentials are unavailable");
            return factory->checkWebDAVConnection(location.remoteID());
    }
    return std::nullopt;
}

std::optional<std::string> LocationHealthMonitor::probe(const LocationIdentifier& location) {
    if (configuration_.reachabilityProbe) return configuration_.reachabilityProbe(location);
    return defaultReachabilityProbe(location, configuration_.providerFactory.get());
}

// A readability test of a folder on a hung mount can block for a long time. The sweep waits at most
// `localProbeTimeout`; past that the test counts as failed and finishes on its own thread. While it
// is still blocked, later sweeps count the location as failing without starting another test.
std::optional<std::string> LocationHealthMonitor::boundedLocalProbe(const LocationIdentifier& location) {
    struct Pending {
        std::mutex mutex;
        std::condition_variable done;
        std::optional<std::optional<std::string>> result;
    };
    const std::string key = location.settingsKey();
    const auto seconds = static_cast<int64_t>(configuration_.localProbeTimeout.count());
    const std::string timeoutMessage = "The folder did not answer the readability test within " +
                                       std::to_string(seconds) + " seconds (drive hung or unreachable)";
    if (auto hung = hungProbes_.find(key); hung != hungProbes_.end()) {
        auto pending = std::static_pointer_cast<Pending>(hung->second);
        std::lock_guard guard(pending->mutex);
        if (!pending->result) return timeoutMessage;
        hungProbes_.erase(hung);
    }
    auto pending = std::make_shared<Pending>();
    blockedProbes_.start([this, pending, location] {
        std::optional<std::string> outcome = probe(location);
        std::lock_guard guard(pending->mutex);
        pending->result = std::move(outcome);
        pending->done.notify_all();
    });
    std::unique_lock lock(pending->mutex);
    if (pending->done.wait_for(lock, configuration_.localProbeTimeout,
                               [&] { return pending->result.has_value(); }))
        return *pending->result;
    hungProbes_[key] = pending;
    return timeoutMessage;
}

void LocationHealthMonitor::sweep() {
    std::lock_guard guard(sweepMutex_);
    const std::vector<LocationIdentifier> locations = configuration_.locationsProvider
                                                          ? configuration_.locationsProvider()
                                                          : std::vector<LocationIdentifier>{};
    const auto now = configuration_.now();
    std::set<std::string> seen;
    std::vector<VolumeSpace> volumes;
    std::map<std::string, std::string> references;

    for (const LocationIdentifier& location : locations) {
        const std::string key = location.settingsKey();
        seen.insert(key);
        const std::string name = configuration_.nameProvider ? configuration_.nameProvider(location) : key;
        LocationStatus status;
        if (auto found = statuses_.find(key); found != statuses_.end()) {
            status = found->second;
            status.name = name;
        } else {
            status = LocationStatus{key, name, std::nullopt, 0, std::nullopt};
        }
        auto record = [&](const std::optional<std::string>& error) {
            status.isReachable = !error.has_value();
            status.lastError = error;
            status.consecutiveFailures = error ? status.consecutiveFailures + 1 : 0;
        };
        if (!location.isLocal()) {
            auto last = lastRemoteCheck_.find(key);
            if (last != lastRemoteCheck_.end() && now - last->second < configuration_.remoteCheckInterval) {
                statuses_[key] = status;
                evaluate(status);
                continue;
            }
            lastRemoteCheck_[key] = now;
            record(probe(location));
            statuses_[key] = status;
            evaluate(status);
            continue;
        }
        const std::optional<std::string> error = boundedLocalProbe(location);
        record(error);
        if (!error) {
            if (auto space = configuration_.volumeSpaceProvider(location.folderPath(), name)) {
                references["location:" + key] = space->volumeKey;
                volumes.push_back(std::move(*space));
            }
        }
        statuses_[key] = status;
        evaluate(status);
    }

    for (const auto& folder : configuration_.extraVolumes) {
        const std::string reference = "extra:" + folder.lexically_normal().string();
        if (auto space = configuration_.volumeSpaceProvider(folder, kServerDataName)) {
            references[reference] = space->volumeKey;
            volumes.push_back(std::move(*space));
        }
    }
    evaluateVolumes(volumes, references);

    for (auto it = statuses_.begin(); it != statuses_.end();) {
        if (seen.count(it->first)) {
            ++it;
            continue;
        }
        const std::string key = it->first;
        it = statuses_.erase(it);
        lastRemoteCheck_.erase(key);
        configuration_.hub->resolveAlert(
            kLocationKeyPrefix + key, "Location removed",
            "The location that was unreachable has been removed from the library.", {}, true);
    }
}

void LocationHealthMonitor::evaluate(const LocationStatus& status) {
    const std::string dedupeKey = kLocationKeyPrefix + status.key;
    if (status.isReachable == true) {
        configuration_.hub->resolveAlert(dedupeKey, "Location " + quoted(status.name) + " is reachable again",
                                         "The library location responded to the health check.", {}, true);
        return;
    }
    if (status.consecutiveFailures < 3) return;
    configuration_.hub->raiseAlert(
        LocationAlertHub::Kind::locationUnreachable, LocationAlertHub::Severity::critical, dedupeKey,
        "Location " + quoted(status.name) + " is unreachable",
        status.lastError.value_or("The location did not respond.") +
            "\nScans skip it and cleanup does not stage its files while it is offline.",
        {{"location", status.name}, {"consecutive_failures", std::to_string(status.consecutiveFailures)}});
}

void LocationHealthMonitor::evaluateVolumes(const std::vector<VolumeSpace>& volumes,
                                            const std::map<std::string, std::string>& references) {
    // First measurement of each volume, in list order (locations before the extra folders).
    std::vector<VolumeSpace> unique;
    std::set<std::string> current;
    for (const VolumeSpace& space : volumes) {
        if (current.insert(space.volumeKey).second) unique.push_back(space);
    }
    std::set<std::string> vanished;
    for (const auto& [reference, volumeKey] : volumeKeyByReference_) vanished.insert(volumeKey);
    for (const auto& [reference, volumeKey] : references) vanished.erase(volumeKey);
    volumeKeyByReference_ = references;
    for (const std::string& volumeKey : vanished) forgetVolume(volumeKey);

    std::set<std::string> referenced;
    for (const auto& [reference, volumeKey] : references) referenced.insert(volumeKey);
    for (const std::string& key : configuration_.hub->activeAlertKeys()) {
        if (!key.starts_with(kSpaceKeyPrefix)) continue;
        const std::string volumeKey = key.substr(6);
        if (!referenced.count(volumeKey)) forgetVolume(volumeKey);
    }

    for (const VolumeSpace& space : unique) {
        const int64_t free = space.freeBytes;
        const int64_t total = space.totalBytes;
        const double share = total > 0 ? static_cast<double>(free) / static_cast<double>(total) : 0.0;
        const bool low = free < kLowFreeBytes || (total > 0 && share < kLowFreeShare);
        const bool normal = !low && free > kNormalFreeBytes && (total <= 0 || share > kNormalFreeShare);
        const std::string dedupeKey = kSpaceKeyPrefix + space.volumeKey;
        if (low) {
            lowSpaceVolumes_.insert(space.volumeKey);
            const int64_t percent = total > 0 ? static_cast<int64_t>(100.0 * share) : 100;
            configuration_.hub->raiseAlert(
                LocationAlertHub::Kind::locationLowSpace, LocationAlertHub::Severity::warning, dedupeKey,
                "Volume " + quoted(space.volumeName) + " is low on space",
                formatGigabytes(free) + " free of " + formatGigabytes(total) + " (" +
                    std::to_string(percent) + " %).\nLibrary location: " + space.name,
                {{"volume", space.volumeName},
                 {"location", space.name},
                 {"free_bytes", std::to_string(free)},
                 {"total_bytes", std::to_string(total)}});
        } else if (normal) {
            if (configuration_.hub->activeAlert(dedupeKey) || lowSpaceVolumes_.count(space.volumeKey)) {
                lowSpaceVolumes_.erase(space.volumeKey);
                configuration_.hub->resolveAlert(
                    dedupeKey, "Volume " + quoted(space.volumeName) + " has space again",
                    formatGigabytes(free) + " free of " + formatGigabytes(total) +
                        ".\nLibrary location: " + space.name,
                    {}, true);
            }
        }
    }
}

void LocationHealthMonitor::forgetVolume(const std::string& volumeKey) {
    lowSpaceVolumes_.erase(volumeKey);
    configuration_.hub->clearAlert(kSpaceKeyPrefix + volumeKey);
}

std::optional<VolumeSpace> LocationHealthMonitor::defaultVolumeSpace(const std::filesystem::path& path,
                                                                     const std::string& name) {
    struct statvfs info {};
    if (::statvfs(path.c_str(), &info) != 0) return std::nullopt;
    const auto total = static_cast<int64_t>(info.f_blocks) * static_cast<int64_t>(info.f_frsize);
    if (total <= 0) return std::nullopt;
    const auto free = static_cast<int64_t>(info.f_bavail) * static_cast<int64_t>(info.f_frsize);

    std::error_code error;
    std::filesystem::path resolved = std::filesystem::weakly_canonical(path, error);
    if (error) resolved = path.lexically_normal();
    const std::optional<MountEntry> mount = mountHolding(resolved);
    const bool isLocal = !mount || !isNetworkFileSystem(mount->fileSystemType);
    if (free == 0 && !isLocal) return std::nullopt;

    std::string volumeName;
    if (mount) volumeName = diskLinkName("label", mount->source).value_or("");
    if (volumeName.empty() && mount)
        volumeName = std::filesystem::path(mount->mountPoint).filename().string();
    if (volumeName.empty()) volumeName = path.filename().string();

    std::string volumeKey;
    const std::optional<std::string> uuid = mount ? diskLinkName("uuid", mount->source) : std::nullopt;
    if (uuid && !uuid->empty()) {
        volumeKey = "uuid:";
        for (char c : *uuid) volumeKey += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    } else if (mount && !isLocal) {
        volumeKey = "network:" + shortSHA256Hex(mount->source);
    } else if (mount) {
        volumeKey = "mount:" + shortSHA256Hex(mount->mountPoint);
    } else {
        volumeKey = "mount:" + shortSHA256Hex(resolved.string());
    }
    return VolumeSpace{volumeKey, volumeName, name, free, total};
}

}  // namespace quillmoor

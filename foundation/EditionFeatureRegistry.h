#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/CameraRawCodecSupport.h"
#include "foundation/CloudLocationSupport.h"
#include "foundation/ExtendedValidationSupport.h"
#include "foundation/TeamNotificationSupport.h"

namespace quillmoor {

// The one place where optional components (camera RAW formats, cloud locations, extended
// validation, team notifications) and start-up tasks are registered and looked up. This program
// registers none, so every lookup finds nothing and each caller takes its path for a missing
// component. Safe from any thread; the lock is held only to copy a value, never while a
// component or task runs.
class EditionFeatureRegistry {
public:
    using StartupTask = std::function<void()>;

    static EditionFeatureRegistry& shared();

    // The camera RAW file extensions (lower-case, without the dot) that callers test before a lookup.
    static const std::set<std::string>& cameraRawFileExtensions();

    EditionFeatureRegistry() = default;
    EditionFeatureRegistry(const EditionFeatureRegistry&) = delete;
    EditionFeatureRegistry& operator=(const EditionFeatureRegistry&) = delete;

    // Looked up by the extension of the path's last component (after its last dot), lower-cased.
    std::shared_ptr<CameraRawCodecSupport> cameraRawSupportForPath(std::string_view path) const;
    std::shared_ptr<CameraRawCodecSupport> cameraRawSupportForExtension(std::string_view extension) const;
    std::shared_ptr<CloudLocationSupport> cloudLocationSupport() const;
    std::shared_ptr<ExtendedValidationSupport> extendedValidationSupport() const;
    std::shared_ptr<TeamNotificationSupport> teamNotificationSupport() const;
    // A copy of the start-up tasks in registration order.
    std::vector<StartupTask> startupTasks() const;
    // Runs a copy of the start-up tasks one after the other on the calling thread.
    void runStartupTasks() const;

    // Registration: the key is stored lower-case.
    void registerCameraRawSupport(std::string_view extension, std::shared_ptr<CameraRawCodecSupport> support);
    void setCloudLocationSupport(std::shared_ptr<CloudLocationSupport> support);
    void setExtendedValidationSupport(std::shared_ptr<ExtendedValidationSupport> support);
    void setTeamNotificationSupport(std::shared_ptr<TeamNotificationSupport> support);
    void addStartupTask(StartupTask task);

    // The extension rule of cameraRawSupportForPath: after the last dot of the last path
    // component, lower-cased; empty when there is none.
    static std::string pathExtension(std::string_view path);

private:
    mutable std::mutex lock_;
    std::map<std::string, std::shared_ptr<CameraRawCodecSupport>, std::less<>> cameraRawByExtension_;
    std::shared_ptr<CloudLocationSupport> cloudLocationSupport_;
    std::shared_ptr<ExtendedValidationSupport> extendedValidationSupport_;
    std::shared_ptr<TeamNotificationSupport> teamNotificationSupport_;
    std::vector<StartupTask> startupTasks_;
};

}  // namespace quillmoor

#include "foundation/EditionFeatureRegistry.h"

#include <filesystem>
#include <utility>

#include "foundation/Text.h"

namespace quillmoor {

EditionFeatureRegistry& EditionFeatureRegistry::shared() {
    static EditionFeatureRegistry registry;
    return registry;
}

const std::set<std::string>& EditionFeatureRegistry::cameraRawFileExtensions() {
    static const std::set<std::string> extensions = {"braw", "r3d"};
    return extensions;
}

std::string EditionFeatureRegistry::pathExtension(std::string_view path) {
    std::filesystem::path name = std::filesystem::path(path).filename();
    if (name.empty()) name = std::filesystem::path(path).parent_path().filename();  // a trailing "/"
    std::string extension = name.extension().string();  // ".braw"; empty for ".hidden" or no dot
    if (!extension.empty()) extension.erase(0, 1);
    return text::lowercase(extension);
}

std::shared_ptr<CameraRawCodecSupport> EditionFeatureRegistry::cameraRawSupportForPath(std::string_view path) const {
    return cameraRawSupportForExtension(pathExtension(path));
}

std::shared_ptr<CameraRawCodecSupport> EditionFeatureRegistry::cameraRawSupportForExtension(
    std::string_view extension) const {
    const std::string key = text::lowercase(extension);
    std::lock_guard guard(lock_);
    auto found = cameraRawByExtension_.find(key);
    return found == cameraRawByExtension_.end() ? nullptr : found->second;
}

std::shared_ptr<CloudLocationSupport> EditionFeatureRegistry::cloudLocationSupport() const {
    std::lock_guard guard(lock_);
    return cloudLocationSupport_;
}

std::shared_ptr<ExtendedValidationSupport> EditionFeatureRegistry::extendedValidationSupport() const {
    std::lock_guard guard(lock_);
    return extendedValidationSupport_;
}

std::shared_ptr<TeamNotificationSupport> EditionFeatureRegistry::teamNotificationSupport() const {
    std::lock_guard guard(lock_);
    return teamNotificationSupport_;
}

std::vector<EditionFeatureRegistry::StartupTask> EditionFeatureRegistry::startupTasks() const {
    std::lock_guard guard(lock_);
    return startupTasks_;
}

void EditionFeatureRegistry::runStartupTasks() const {
    for (const StartupTask& task : startupTasks()) {
        if (task) task();
    }
}

void EditionFeatureRegistry::registerCameraRawSupport(std::string_view extension,
                                                      std::shared_ptr<CameraRawCodecSupport> support) {
    std::string key = text::lowercase(extension);
    std::lock_guard guard(lock_);
    cameraRawByExtension_[std::move(key)] = std::move(support);
}

void EditionFeatureRegistry::setCloudLocationSupport(std::shared_ptr<CloudLocationSupport> support) {
    std::lock_guard guard(lock_);
    cloudLocationSupport_ = std::move(support);
}

void EditionFeatureRegistry::setExtendedValidationSupport(std::shared_ptr<ExtendedValidationSupport> support) {
    std::lock_guard guard(lock_);
    extendedValidationSupport_ = std::move(support);
}

void EditionFeatureRegistry::setTeamNotificationSupport(std::shared_ptr<TeamNotificationSupport> support) {
    std::lock_guard guard(lock_);
    teamNotificationSupport_ = std::move(support);
}

void EditionFeatureRegistry::addStartupTask(StartupTask task) {
    std::lock_guard guard(lock_);
    startupTasks_.push_back(std::move(task));
}

}  // namespace quillmoor

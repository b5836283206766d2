#include <chrono>
#include <nlohmann/json.hpp>

#include "media/CameraRawSidecarMetadata.h"
#include "media/FileMetadataProber.h"

namespace quillmoor {

const std::vector<std::string>& FileMetadataProber::r3dSidecarSuffixes() {
    static const std::vector<std::string> suffixes = {".RMD", ".rmd"};
    return suffixes;
}

const std::vector<std::string>& FileMetadataProber::arriSidecarSuffixes() {
    static const std::vector<std::string> suffixes = {".ari.xml", ".alexa.xml"};
    return suffixes;
}

FileMetadataProber::SidecarProbeOutcome FileMetadataProber::persistSidecarMetadata(
    const ResolvedFile& resolvedFile, int64_t fileID, const std::optional<std::string>& container,
    const std::vector<std::string>& suffixes, FilesDataStore& dataStore, const std::string& resultPath) {
    // The base is the provider path without the extension of its last component.
    std::string base = resolvedFile.providerPath;
    const size_t slash = base.rfind('/');
    const size_t dot = base.rfind('.');
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) base.erase(dot);

    for (const auto& suffix : suffixes) {
        const std::string candidate = base + suffix;
        std::vector<uint8_t> bytes;
        try {
            if (!resolvedFile.provider->fileExists(candidate)) continue;
            bytes = resolvedFile.provider->readFile(candidate);
        } catch (const std::exception&) {
            continue;
        }
        const auto metadata = CameraRawSidecarMetadata::parse(
            std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
        if (!metadata) continue;
        const auto dictionary = metadata->jsonDictionary();
        if (dictionary.empty()) continue;
        std::string json;
        try {
            json = nlohmann::json(dictionary).dump();
        } catch (const nlohmann::json::exception&) {
            continue;
        }
        FileMetadataRecord record;
        record.fileID = fileID;
        record.probedAt =
            std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
        record.status = FileMetadataProbeStatus::sidecarOnly;
        record.metadataProbeVersion = currentProbeVersion;
        record.container = container;
        record.extraMetadataJSON = json;
        try {
            dataStore.upsertFileMetadata(record);
            return SidecarProbeOutcome::persisted;
        } catch (const std::exception& error) {
            persistenceFailureResult(resultPath, "persist sidecar metadata", error);
            return SidecarProbeOutcome::persistenceFailed;
        }
    }
    return SidecarProbeOutcome::notFound;
}

}  // namespace quillmoor

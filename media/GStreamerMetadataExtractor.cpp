#include "media/GStreamerMetadataExtractor.h"

#include <fstream>
#include <iterator>

#include "media/GStreamerInitializer.h"
#include "media/GStreamerMetadataProbeHelper.h"

namespace quillmoor {

GStreamerMetadataExtractor::GStreamerMetadataExtractor() : GStreamerMetadataExtractor(Options{}) {}

GStreamerMetadataExtractor::GStreamerMetadataExtractor(Options options)
    : logger_("GStreamerMetadataExtractor"), options_(std::move(options)) {}

bool GStreamerMetadataExtractor::isProbeHelperProcess() {
    static const bool helper = [] {
        std::ifstream file("/proc/self/cmdline", std::ios::binary);
        const std::string all((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        size_t start = 0;
        while (start < all.size()) {
            size_t end = all.find('\0', start);
            if (end == std::string::npos) end = all.size();
            const std::string_view argument(all.data() + start, end - start);
            if (argument == GStreamerMetadataProbeHelper::kHelperSwitch ||
                argument == GStreamerMetadataProbeHelper::kBookmarkSwitch) {
                return true;
            }
            start = end + 1;
        }
        return false;
    }();
    return helper;
}

pb::FileMetadataResponse GStreamerMetadataExtractor::extractMetadata(const std::string& path,
                                                                     std::stop_token stopToken) {
    if (auto cached = cache_.value(path)) {
        logger_.debug("Metadata cache hit for: " + path);
        return *cached;
    }
    if (!GStreamerInitializer::shared().isInitialized()) throw GStreamerMetadataError::notInitialized();
    std::error_code error;
    if (!std::filesystem::exists(path, error)) throw GStreamerMetadataError::fileNotFound(path);
    pb::FileMetadataResponse response =
        isProbeHelperProcess() ? extractMetadataInProcess(path)
                               : GStreamerMetadataProbeHelper::probe(path, options_.helperExecutable,
                                                                     options_.helperTimeLimit, stopToken);
    cache_.store(response, path);
    return response;
}

}  // namespace quillmoor

#include "media/ProviderSourceAttachment.h"

#include <gst/gst.h>

#include <algorithm>
#include <map>

#include "foundation/Text.h"

namespace quillmoor {

ProviderSourceAttachment::ProviderSourceAttachment(std::shared_ptr<FileAccessProvider> provider,
                                                   std::string objectKey, int64_t fileSize,
                                                   std::optional<ProviderSourceIdentity> identity,
                                                   std::shared_ptr<DecodePipeline> decodePipeline,
                                                   AppLogger logger)
    : provider_(std::move(provider)),
      objectKey_(std::move(objectKey)),
      fileSize_(fileSize),
      identity_(std::move(identity)),
      decodePipeline_(std::move(decodePipeline)),
      logger_(std::move(logger)) {}

void ProviderSourceAttachment::start() {
    {
        std::lock_guard guard(mutex_);
        if (isCancelled_) return;
    }
    decodePipeline_->setAppsrcReadyHook([weak = weak_from_this(), provider = provider_, key = objectKey_,
                                         size = fileSize_, identity = identity_,
                                         logger = logger_](GstElement* appsrc) -> std::optional<std::string> {
        if (weak.expired()) return std::nullopt;
        if (size < 1) return "Streaming source open failed: " + std::string(ProviderPullSourceError().what());
        std::shared_ptr<ProviderPullSource> source;
        try {
            source = std::make_shared<ProviderPullSource>(provider->makeFileReader(key), size, appsrc, logger,
                                                          identity);
            source->attach();
        } catch (const std::exception& error) {
            return "Streaming source open failed: " + std::string(error.what());
        }
        auto attachment = weak.lock();
        if (!attachment) {
            source->detach();
            return std::nullopt;
        }
        if (auto refused = attachment->adopt(source)) return refused;
        logger.info("Streaming pull source attached: key=" + key + ", size=" + std::to_string(size));
        return std::nullopt;
    });
}

std::optional<std::string> ProviderSourceAttachment::adopt(std::shared_ptr<ProviderPullSource> source) {
    std::shared_ptr<ProviderPullSource> previous;
    {
        std::lock_guard guard(mutex_);
        if (!isCancelled_) {
            previous = std::exchange(pullSource_, std::move(source));
            return std::nullopt;
        }
    }
    source->detach();
    logger_.debug("Streaming pull source attached after cancel; detaching immediately");
    return "Streaming source was cancelled before it could attach";
}

void ProviderSourceAttachment::cancel() {
    std::shared_ptr<ProviderPullSource> source;
    {
        std::lock_guard guard(mutex_);
        isCancelled_ = true;
        source = std::exchange(pullSource_, nullptr);
    }
    if (source) source->detach();
    logger_.debug("Streaming pull source detached");
}

std::string streamingContainerName(const std::string& extension) {
    static const std::map<std::string, std::string, std::less<>> kNames = {
        {"mkv", "matroska"},  {"webm", "matroska"}, {"mp4", "quicktime"}, {"m4v", "quicktime"},
        {"mov", "quicktime"}, {"mxf", "mxf"},       {"ts", "mpeg-ts"},    {"m2ts", "mpeg-ts"},
        {"avi", "avi"},       {"flv", "flv"},       {"wmv", "asf"}};
    auto found = kNames.find(extension);
    return found == kNames.end() ? "unknown" : found->second;
}

std::optional<AppSrcConfig> streamingAppSrcConfig(const std::string& path,
                                                  const pb::FileMetadataResponse& metadata) {
    static const std::map<std::string, std::pair<std::string, std::string>, std::less<>> kFormats = {
        {"mkv", {"video/x-matroska", "matroskademux"}},
        {"webm", {"video/webm", "matroskademux"}},
        {"mp4", {"video/quicktime", "qtdemux"}},
        {"m4v", {"video/quicktime", "qtdemux"}},
        {"mov", {"video/quicktime", "qtdemux"}},
        {"mxf", {"application/mxf", "mxfdemux"}},
        {"ts", {"video/mpegts,systemstream=(boolean)true,packetsize=(int)188", "tsdemux"}},
        {"m2ts", {"video/mpegts,systemstream=(boolean)true,packetsize=(int)192", "tsdemux"}},
        {"avi", {"video/x-msvideo", "avidemux"}},
        {"flv", {"video/x-flv", "flvdemux"}},
        {"wmv", {"video/x-ms-asf", "asfdemux"}}};
    const std::string name = path.substr(path.find_last_of('/') + 1);
    const size_t dot = name.find_last_of('.');
    const std::string extension = dot == std::string::npos ? "" : text::lowercase(name.substr(dot + 1));
    auto row = kFormats.find(extension);
    if (row == kFormats.end()) return std::nullopt;

    AppSrcConfig config;
    config.capsString = row->second.first;
    config.demuxerElement = row->second.second;
    DetectedMediaFormat& format = config.detectedMediaFormat;
    format.container = streamingContainerName(extension);
    if (metadata.video_tracks_size() > 0) {
        const auto& video = metadata.video_tracks(0);
        format.videoCodec = text::lowercase(video.codec());
        format.videoWidth = std::max(video.width(), 0);
        format.videoHeight = std::max(video.height(), 0);
        format.videoFrameRate = std::max(video.frame_rate(), 0.0);
    } else {
        format.videoCodec = "h264";
        format.videoWidth = 0;
        format.videoHeight = 0;
        format.videoFrameRate = 0;
    }
    if (metadata.audio_tracks_size() > 0) {
        format.audioCodec = text::lowercase(metadata.audio_tracks(0).codec());
        format.audioChannels = metadata.audio_tracks(0).channel_count();
        format.hasAudio = true;
    } else {
        format.audioCodec = "silence";
        format.audioChannels = 2;
        format.hasAudio = false;
    }
    format.audioSampleRate = 48000;
    if (config.demuxerElement == "tsdemux") {
        if (GstElementFactory* factory = gst_element_factory_find("tsparse")) {
            config.demuxerPrefix = "tsparse";
            gst_object_unref(factory);
        }
    }
    config.streamType = 2;
    config.format = 2;
    config.isLive = false;
    config.block = true;
    config.maxBytes = 16 * 1024 * 1024;
    config.useDecodebinForVideo = config.demuxerElement == "tsdemux";
    return config;
}

}  // namespace quillmoor

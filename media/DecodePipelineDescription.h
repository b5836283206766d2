#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "foundation/AppLogger.h"
#include "media/DecodeElementFragments.h"
#include "media/DecodeMetadata.h"
#include "media/DecodePipelineStartup.h"
#include "media/TrailerAudioRangeStreamer.h"

typedef struct _GstElement GstElement;

namespace quillmoor {

enum class ContainerFormat { mp4, matroska, webm, mpegTS, flv };

// A local file; `detectedMediaFormat` is absent when the pipeline is to examine the file itself.
struct FileSource {
    std::string path;
    std::optional<DetectedMediaFormat> detectedMediaFormat;
};

// Bytes pushed into the pipeline by its owner.
struct AppSrcConfig {
    std::string capsString;
    std::string demuxerElement;
    std::optional<std::string> demuxerPrefix;
    DetectedMediaFormat detectedMediaFormat;
    int32_t streamType = 0;
    int32_t format = 2;
    bool isLive = false;
    bool block = true;
    uint64_t maxBytes = 4 * 1024 * 1024;
    bool useDecodebinForVideo = false;
    std::optional<std::string> videoCapsFilter;
    std::optional<std::string> audioCapsFilter;
};

// An HTTP streaming source; which fields count depends on `layout`.
struct HTTPStreamingSource {
    HTTPStreamingConfig layout = HTTPStreamingConfig::singleContainer;
    std::string url;  // single container, DASH manifest, HLS playlist
    std::string videoURL;
    std::string audioURL;
    std::map<std::string, std::string> headers;
    ContainerFormat container = ContainerFormat::mp4;
    ContainerFormat videoContainer = ContainerFormat::mp4;
    ContainerFormat audioContainer = ContainerFormat::mp4;
    DetectedMediaFormat detectedMediaFormat;
    std::optional<uint32_t> httpSourceTimeoutSeconds;
    int64_t videoContentLength = 0;
    int64_t audioContentLength = 0;
    // Range streamers of the split layouts.
    TrailerAudioRangeStreamer::Configuration rangeStreamer;
};

// The object that pushes a camera RAW source's frames while a pipeline plays.
class CameraRawFrameFeeder {
  public:
    virtual ~CameraRawFrameFeeder() = default;
    // Stops feeding; returns once the feeder no longer touches the pipeline.
    virtual void stop() = 0;
};

// A camera RAW source from an optional component; it pushes raw frames into "camera_raw_video_src".
class CameraRawPlaybackSource {
  public:
    virtual ~CameraRawPlaybackSource() = default;
    // A short text naming the source for log lines.
    virtual std::string description() const { return "camera RAW source"; }
    // Whether the source feeds its own audio into "camera_raw_audio_src".
    virtual bool suppliesAudio() const { return false; }
    // Starts feeding the pipeline's sources from the start offset; `onFailure` may be called on any
    // thread when feeding fails.
    virtual std::shared_ptr<CameraRawFrameFeeder> makeFrameFeeder(
        GstElement* videoSource, GstElement* audioSource, double startOffset,
        std::function<void(const std::string&)> onFailure) = 0;
    virtual int rawVideoFrameCount() const = 0;
    virtual double rawVideoFrameRate() const = 0;
    virtual std::string rawVideoCaps() const = 0;
    virtual std::string audioSourceDescription(int32_t trackIndex,
                                               const std::string& queueDescription) const = 0;
    virtual DetectedMediaFormat detectedMediaFormat() const = 0;
};

using DataSourceMode = std::variant<FileSource, std::shared_ptr<CameraRawPlaybackSource>, AppSrcConfig,
                                    HTTPStreamingSource, RTSPCameraSourceConfig>;

// What a decode pipeline is made from; fixed at creation.
struct DecodePipelineSettings {
    std::string sessionID;
    DataSourceMode dataSourceMode;
    int32_t videoTrackIndex = 0;
    int32_t audioTrackIndex = 0;
    std::vector<int32_t> textSubtitleTrackIndices;
    bool forceSoftwareForH264Decoder = false;
    bool preferSoftwareForHEVCDecoder = false;
    std::optional<DecodeVideoPostParseQueueLimits> videoPostParseQueueLimits;
    bool isLive = false;
};

struct DecodePipelineBuildResult {
    std::string pipelineString;
    DecodePipelineMetadata metadata;
    // Set on the parsed pipeline's named elements before it starts.
    std::vector<ElementPropertySetting> elementProperties;
};

class PipelineBuilderError : public std::runtime_error {
  public:
    explicit PipelineBuilderError(const std::string& message) : std::runtime_error(message) {}
};

// The host of a URL for log lines ("?" when it has none); user information is left out.
std::string urlHost(const std::string& url);

// Whether a live HLS playlist is fetched with the soup HTTP source held at its live preference.
bool usesLiveHLSSoupSource(const DecodePipelineSettings& settings);

// The launch description and metadata of a decode pipeline. Throws PipelineBuilderError for DASH
// manifests and for camera codecs without an RTP depayloader.
DecodePipelineBuildResult buildDecodePipelineString(const DecodePipelineSettings& settings,
                                                    const DetectedMediaFormat& detected,
                                                    const AppLogger& logger);

}  // namespace quillmoor

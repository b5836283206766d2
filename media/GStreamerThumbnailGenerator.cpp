#include "media/GStreamerThumbnailGenerator.h"

#include <gst/app/gstappsink.h>
#include <gst/gst.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <thread>

#include "foundation/EditionFeatureRegistry.h"
#include "library/FileAccessProvider.h"
#include "media/CameraRawMediaSupport.h"
#include "media/GStreamerInitializer.h"
#include "media/GStreamerMetadataExtractor.h"
#include "media/GStreamerPipelineTeardown.h"
#include "media/MediaGLib.h"
#include "media/ProviderPullSource.h"
#include "media/ThumbnailDecoderFilter.h"
#include "media/ThumbnailRemoteSource.h"

namespace quillmoor {

namespace {

constexpr GstClockTime kSecond = GStreamerThumbnailGenerator::kNanosecondsPerSecond;
constexpr double kTeardownSeconds = 5.0;
constexpr const char* kFileSourceName = "file_src";
constexpr auto kSeekFlags =
    static_cast<GstSeekFlags>(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_KEY_UNIT | GST_SEEK_FLAG_SNAP_AFTER);

// The part of every thumbnail pipeline after its source: video-only decoding, scaling within the
// maximum size with square pixels, JPEG encoding and a one-buffer sink.
std::string pipelineTail(int32_t maxWidth, int32_t maxHeight, int32_t quality) {
    return " ! parsebin ! decodebin name=decode ! videoconvert ! videoscale ! video/x-raw,width=[1," +
           std::to_string(maxWidth) + "],height=[1," + std::to_string(maxHeight) +
           "],pixel-aspect-ratio=1/1 ! jpegenc quality=" + std::to_string(quality) +
           " ! appsink name=sink max-buffers=1 drop=true";
}

std::string appsrcPipelineDescription(const std::string& caps, int32_t maxWidth, int32_t maxHeight,
                                      int32_t quality) {
    return "appsrc name=data_src stream-type=2 format=2 is-live=false caps=\"" + caps + "\"" +
           pipelineTail(maxWidth, maxHeight, quality);
}

// The plain C entry of decodebin's "autoplug-select" signal.
gint thumbnailAutoplugSelect(GstElement*, GstPad*, GstCaps* caps, GstElementFactory* factory, gpointer) {
    return videoOnlyAutoplugSelect(caps, factory);
}

void configureThumbnailDecodeElement(GstElement* pipeline, const std::string& context,
                                     const AppLogger& logger) {
    GstElement* decode = gst_bin_get_by_name(GST_BIN(pipeline), "decode");
    if (!decode)
        throw GStreamerThumbnailError::pipelineCreationFailed("Could not get thumbnail decode element");
    g_signal_connect(decode, "autoplug-select", G_CALLBACK(&thumbnailAutoplugSelect), nullptr);
    logger.debug("Configured video-only thumbnail decoder for " + context);
    gst_object_unref(decode);
}

// Takes at most one message off the bus without waiting: the first error, or else the first
// warning, which counts only when it reports failed linking.
std::optional<std::string> checkBusForErrors(GstBus* bus, const AppLogger& logger) {
    if (GstMessage* message = gst_bus_pop_filtered(bus, GST_MESSAGE_ERROR)) {
        GError* error = nullptr;
        gchar* debug = nullptr;
        gst_message_parse_error(message, &error, &debug);
        const std::string text = takeErrorMessage(error);
        logger.error("GStreamer ERROR: " + text);
        logger.debug(std::string("Debug info: ") + (debug ? debug : "No debug info"));
        g_free(debug);
        gst_message_unref(message);
        return text;
    }
    GstMessage* message = gst_bus_pop_filtered(bus, GST_MESSAGE_WARNING);
    if (!message) return std::nullopt;
    GError* error = nullptr;
    gchar* debug = nullptr;
    gst_message_parse_warning(message, &error, &debug);
    const std::string text = (error && error->message) ? error->message : "Unknown warning";
    if (error) g_error_free(error);
    logger.warning("GStreamer WARNING: " + text);
    logger.debug(std::string("Debug info: ") + (debug ? debug : "No debug info"));
    g_free(debug);
    gst_message_unref(message);
    if (text.find("linking failed") != std::string::npos ||
        text.find("Delayed linking") != std::string::npos) {
        return "Pipeline linking failed: " + text;
    }
    return std::nullopt;
}

// What a thumbnail pipeline holds; released once through the shared teardown.
struct ThumbnailPipeline {
    GstElement* pipeline = nullptr;
    GstBus* bus = nullptr;
    GstElement* sink = nullptr;
    GstElement* dataSource = nullptr;
    std::shared_ptr<ProviderPullSource> pullSource;
    std::string context;
    AppLogger logger{"GStreamerThumbnailGenerator"};

    OwnedGStreamerPipelineReferences references() {
        OwnedGStreamerPipelineReferences owned;
        owned.pipeline = std::exchange(pipeline, nullptr);
        if (sink) owned.additionalObjects.push_back({"thumbnail_sink", std::exchange(sink, nullptr)});
        if (dataSource)
            owned.additionalObjects.push_back({"thumbnail_appsrc", std::exchange(dataSource, nullptr)});
        if (bus) owned.additionalObjects.push_back({"thumbnail_bus", std::exchange(bus, nullptr)});
        owned.context = context;
        owned.logger = logger;
        return owned;
    }

    // Request paths: the teardown runs on its own and the caller does not wait for it.
    void releaseInBackground() {
        if (!pipeline) return;
        auto owned = std::make_shared<OwnedGStreamerPipelineReferences>(references());
        runTeardownInBackground([owned, pull = std::move(pullSource)] {
            teardownOwnedPipelineReferencesWithTimeout(std::move(*owned), kTeardownSeconds, kTeardownSeconds);
            if (pull) pull->detach();
        });
    }

    // Batch paths: wait for the teardown (bounded) before going on.
    void releaseAndWait() {
        if (!pipeline) return;
        teardownOwnedPipelineReferencesWithTimeout(references(), kTeardownSeconds, kTeardownSeconds);
        if (pullSource) {
            pullSource->detach();
            pullSource.reset();
        }
    }
};

// The words that tell the remote variants of the log lines apart.
struct Wording {
    bool streaming;
    std::string lower() const { return streaming ? "streaming " : ""; }
    std::string upper(const std::string& streamingText, const std::string& localText) const {
        return streaming ? "Streaming " + streamingText : localText;
    }
};

GstStateChangeReturn waitForState(GstElement* pipeline, std::chrono::nanoseconds limit) {
    return gst_element_get_state(pipeline, nullptr, nullptr, static_cast<GstClockTime>(limit.count()));
}

// Builds the pipeline, finds its parts and attaches the provider feeder for appsrc pipelines.
// Failures release what was built (in the background or waited, as `waitForRelease` says).
void buildPipeline(ThumbnailPipeline& owned, const std::string& description, FileAccessProvider* provider,
                   const std::string& path, int64_t fileSize, bool waitForRelease) {
    const auto fail = [&](const std::exception_ptr& error) {
        if (waitForRelease) {
            owned.releaseAndWait();
        } else {
            owned.releaseInBackground();
        }
        std::rethrow_exception(error);
    };
    GError* error = nullptr;
    owned.pipeline = gst_parse_launch(description.c_str(), &error);
    if (!owned.pipeline) throw GStreamerThumbnailError::pipelineCreationFailed(takeErrorMessage(error));
    if (error) g_error_free(error);
    try {
        if (!provider) {
            GstElement* source = gst_bin_get_by_name(GST_BIN(owned.pipeline), kFileSourceName);
            if (!source) throw GStreamerThumbnailError::pipelineCreationFailed("Could not get file source");
            g_object_set(source, "location", path.c_str(), nullptr);
            gst_object_unref(source);
        }
        configureThumbnailDecodeElement(owned.pipeline, owned.context, owned.logger);
        owned.bus = gst_element_get_bus(owned.pipeline);
        if (!owned.bus) throw GStreamerThumbnailError::pipelineCreationFailed("Could not get pipeline bus");
        owned.sink = gst_bin_get_by_name(GST_BIN(owned.pipeline), "sink");
        if (!owned.sink) throw GStreamerThumbnailError::pipelineCreationFailed("Could not get appsink");
        if (provider) {
            owned.dataSource = gst_bin_get_by_name(GST_BIN(owned.pipeline), "data_src");
            if (!owned.dataSource)
                throw GStreamerThumbnailError::pipelineCreationFailed("Could not get appsrc");
            if (fileSize < 1) throw ProviderPullSourceError();
            auto reader = provider->makeFileReader(path);
            owned.pullSource = std::make_shared<ProviderPullSource>(std::move(reader), fileSize,
                                                                    owned.dataSource, owned.logger);
            owned.pullSource->attach();
        }
    } catch (...) {
        fail(std::current_exception());
    }
}

// Sets PAUSED and waits; bus errors and a failed wait fail the operation.
void preroll(ThumbnailPipeline& owned, std::chrono::nanoseconds wait,
             const std::optional<std::string>& pendingWarning) {
    if (gst_element_set_state(owned.pipeline, GST_STATE_PAUSED) == GST_STATE_CHANGE_FAILURE) {
        throw GStreamerThumbnailError::pipelineCreationFailed("Failed to set pipeline to PAUSED");
    }
    const GstStateChangeReturn waited = waitForState(owned.pipeline, wait);
    if (auto text = checkBusForErrors(owned.bus, owned.logger))
        throw GStreamerThumbnailError::pipelineCreationFailed(*text);
    if (waited == GST_STATE_CHANGE_ASYNC && pendingWarning) {
        owned.logger.warning(*pendingWarning);
        if (auto text = checkBusForErrors(owned.bus, owned.logger)) {
            throw GStreamerThumbnailError::pipelineCreationFailed(*text);
        }
    } else if (waited == GST_STATE_CHANGE_FAILURE) {
        const auto text = checkBusForErrors(owned.bus, owned.logger);
        throw GStreamerThumbnailError::pipelineCreationFailed(
            text.value_or("Failed waiting for PAUSED state"));
    }
}

gint64 positionOf(double offsetSeconds) {
    return static_cast<gint64>(offsetSeconds * static_cast<double>(kSecond));
}

// Copies the bytes of a sample's buffer; empty when there is no usable buffer.
std::string sampleBytes(GstSample* sample) {
    std::string bytes;
    if (GstBuffer* buffer = gst_sample_get_buffer(sample)) {
        GstMapInfo map;
        if (gst_buffer_map(buffer, &map, GST_MAP_READ)) {
            if (map.data) bytes.assign(reinterpret_cast<const char*>(map.data), map.size);
            gst_buffer_unmap(buffer, &map);
        }
    }
    return bytes;
}

// One frame through a pipeline built from `description`: preroll, seek, play, pull.
std::string singleThumbnail(const GStreamerThumbnailGenerator& generator, const std::string& description,
                            FileAccessProvider* provider, const std::string& path, int64_t fileSize,
                            double offsetSeconds, std::chrono::nanoseconds pausedWait) {
    const Wording words{provider != nullptr};
    ThumbnailPipeline owned;
    owned.context = provider ? "thumbnail single remote" : "thumbnail single local";
    owned.logger = generator.logger();
    buildPipeline(owned, description, provider, path, fileSize, false);
    const std::string offset = formatOffset(offsetSeconds);
    try {
        preroll(owned, pausedWait,
                words.upper("thumbnail state change to PAUSED is still pending",
                            "State change to PAUSED is still pending"));
        if (!gst_element_seek_simple(owned.pipeline, GST_FORMAT_TIME, kSeekFlags,
                                     positionOf(offsetSeconds))) {
            if (auto text = checkBusForErrors(owned.bus, owned.logger)) {
                throw GStreamerThumbnailError::pipelineCreationFailed("Seek failed: " + *text);
            }
            owned.logger.warning(words.upper("thumbnail seek to ", "Seek to ") + offset +
                                 "s failed, extracting from current position");
        }
        waitForState(owned.pipeline, std::chrono::seconds(5));
        if (auto text = checkBusForErrors(owned.bus, owned.logger))
            throw GStreamerThumbnailError::pipelineCreationFailed(*text);
        gst_element_set_state(owned.pipeline, GST_STATE_PLAYING);
        if (auto text = checkBusForErrors(owned.bus, owned.logger))
            throw GStreamerThumbnailError::pipelineCreationFailed(*text);
        std::string bytes;
        if (GstSample* sample = gst_app_sink_try_pull_sample(GST_APP_SINK(owned.sink), 5 * kSecond)) {
            bytes = sampleBytes(sample);
            gst_sample_unref(sample);
        }
        if (auto text = checkBusForErrors(owned.bus, owned.logger)) {
            owned.logger.error("Error during " + words.lower() + "thumbnail generation: " + *text);
        }
        if (bytes.empty()) {
            owned.logger.error("No frame extracted for " + std::string(provider ? "remote file " : "") +
                               path + " at offset " + offset + "s");
            throw GStreamerThumbnailError::noFrameExtracted();
        }
        owned.logger.info("Generated " + words.lower() + "thumbnail: " + std::to_string(bytes.size()) +
                          " bytes");
        owned.releaseInBackground();
        return bytes;
    } catch (...) {
        owned.releaseInBackground();
        throw;
    }
}

// The shared producer of both batch paths: one flushing seek and one preroll pull per offset.
void runBatch(ThumbnailPipeline& owned, const std::vector<double>& offsets, int failureLimit,
              const std::string& path, bool streaming, std::stop_token token, ThumbnailBatchStream& stream) {
    const Wording words{streaming};
    const AppLogger& logger = owned.logger;
    int consecutiveFailures = 0;
    const std::string batch = words.lower() + "batch";
    // Judges a failed offset; true when the batch must stop.
    const auto recordFailureAndShouldStop = [&](double offsetSeconds) {
        if (gst_app_sink_is_eos(GST_APP_SINK(owned.sink))) {
            logger.info("Reached end of stream for " + path + " after offset " + formatOffset(offsetSeconds) +
                        "s, stopping " + batch);
            return true;
        }
        ++consecutiveFailures;
        if (consecutiveFailures >= failureLimit) {
            logger.error("Aborting " + batch + " for " + path + " after " +
                         std::to_string(consecutiveFailures) + " consecutive failures without EOS");
            return true;
        }
        return false;
    };
    for (double offsetSeconds : offsets) {
        if (token.stop_requested()) {
            logger.info(streaming ? "Streaming batch thumbnail task cancelled, stopping"
                                  : "Batch thumbnail task cancelled, stopping");
            break;
        }
        const std::string offset = formatOffset(offsetSeconds);
        bool failed = false;
        if (!gst_element_seek_simple(owned.pipeline, GST_FORMAT_TIME, kSeekFlags,
                                     positionOf(offsetSeconds))) {
            logger.warning((streaming ? "Streaming batch seek to " : "Batch seek to ") + offset +
                           "s failed for " + path + ", skipping offset");
            failed = true;
        } else if (waitForState(owned.pipeline, std::chrono::seconds(5)) == GST_STATE_CHANGE_FAILURE) {
            logger.warning("State change failure after " + words.lower() + "seek to " + offset + "s for " +
                           path + ", skipping offset");
            failed = true;
        } else {
            if (auto text = checkBusForErrors(owned.bus, logger)) {
                logger.error("Bus error after " + words.lower() + "seek to " + offset + "s for " + path +
                             ": " + *text);
                break;
            }
            GstSample* sample = gst_app_sink_try_pull_preroll(GST_APP_SINK(owned.sink), 5 * kSecond);
            if (auto text = checkBusForErrors(owned.bus, logger)) {
                logger.error("Bus error during " + words.lower() + "preroll pull at " + offset + "s for " +
                             path + ": " + *text);
                if (sample) gst_sample_unref(sample);
                break;
            }
            if (!sample) {
                logger.warning("No frame extracted at offset " + offset + "s in " + batch + " for " + path);
                failed = true;
            } else {
                std::string bytes = sampleBytes(sample);
                gst_sample_unref(sample);
                if (bytes.empty()) {
                    failed = true;
                } else {
                    stream.yield({offsetSeconds, std::move(bytes)});
                    consecutiveFailures = 0;
                }
            }
        }
        if (failed) {
            if (recordFailureAndShouldStop(offsetSeconds)) break;
            if (consecutiveFailures >= 2) {
                std::mutex pauseLock;
                std::condition_variable_any pause;
                std::unique_lock guard(pauseLock);
                pause.wait_for(guard, token, std::chrono::milliseconds(100), [] { return false; });
            }
        }
    }
    owned.releaseAndWait();
}

std::unique_ptr<ThumbnailBatchStream> batchThumbnails(const GStreamerThumbnailGenerator& generator,
                                                      const std::string& description,
                                                      FileAccessProvider* provider, const std::string& path,
                                                      int64_t fileSize, std::vector<double> offsets,
                                                      int failureLimit) {
    auto owned = std::make_shared<ThumbnailPipeline>();
    owned->context = provider ? "thumbnail batch remote" : "thumbnail batch local";
    owned->logger = generator.logger();
    buildPipeline(*owned, description, provider, path, fileSize, true);
    owned->context = provider ? "thumbnail batch remote startup" : "thumbnail batch local startup";
    try {
        preroll(*owned, provider ? std::chrono::seconds(10) : std::chrono::seconds(3), std::nullopt);
    } catch (...) {
        owned->releaseAndWait();
        throw;
    }
    owned->context = provider ? "thumbnail batch remote offsets=" + std::to_string(offsets.size())
                              : "thumbnail batch local offsets=" + std::to_string(offsets.size());
    const bool streaming = provider != nullptr;
    return ThumbnailBatchStream::start([owned, offsets = std::move(offsets), failureLimit, path, streaming](
                                           std::stop_token token, ThumbnailBatchStream& stream) {
        runBatch(*owned, offsets, failureLimit, path, streaming, token, stream);
    });
}

// Size of a remote file; the provider's failure becomes fileNotFound.
int64_t streamingSourceSize(FileAccessProvider& provider, const std::string& path) {
    return probeRemoteSource(provider, path).size;
}

std::shared_ptr<CameraRawMediaSupport> cameraRawSupportOrThrow(const std::string& path) {
    auto support = cameraRawMediaSupportForPath(path);
    if (!support)
        throw GStreamerThumbnailError::unsupportedFormat(EditionFeatureRegistry::pathExtension(path));
    return support;
}

void requireInitialized() {
    if (!GStreamerInitializer::shared().isInitialized()) throw GStreamerThumbnailError::notInitialized();
}

}  // namespace

GStreamerThumbnailGenerator::GStreamerThumbnailGenerator() : logger_("GStreamerThumbnailGenerator") {}

bool GStreamerThumbnailGenerator::isNonVideoStreamCaps(std::string_view name) {
    for (std::string_view prefix : {"audio/", "text/", "subpicture/", "closedcaption/", "application/x-ass",
                                    "application/x-ssa", "application/x-subtitle", "meta/"}) {
        if (name.substr(0, prefix.size()) == prefix) return true;
    }
    return false;
}

std::optional<std::string> GStreamerThumbnailGenerator::thumbnailStreamingContainerCaps(
    const std::string& extension) {
    // The containers that metadata streaming reads, except MXF.
    if (extension == "mxf") return std::nullopt;
    return GStreamerMetadataExtractor::streamingContainerCaps(extension);
}

std::string GStreamerThumbnailGenerator::localPipelineDescription(int32_t maxWidth, int32_t maxHeight,
                                                                  int32_t quality) {
    // The path is set as the file source's "location" property after parsing, never written into
    // the launch text: the parser refuses file names that are not valid UTF-8.
    return std::string("filesrc name=") + kFileSourceName + pipelineTail(maxWidth, maxHeight, quality);
}

std::string GStreamerThumbnailGenerator::generateThumbnail(const std::string& path, double offsetSeconds,
                                                           int32_t maxWidth, int32_t maxHeight,
                                                           int32_t quality) {
    if (isCameraRawPath(path)) {
        return cameraRawSupportOrThrow(path)->generateThumbnail(path, offsetSeconds, maxWidth, maxHeight,
                                                                quality);
    }
    logger_.debug("Handling request for thumbnail = " + path);
    requireInitialized();
    std::error_code error;
    if (!std::filesystem::exists(path, error)) throw GStreamerThumbnailError::fileNotFound(path);
    logger_.info("Generating thumbnail for: " + path + " at " + formatOffset(offsetSeconds) + "s");
    return singleThumbnail(*this, localPipelineDescription(maxWidth, maxHeight, quality), nullptr, path, 0,
                           offsetSeconds, std::chrono::seconds(3));
}

std::string GStreamerThumbnailGenerator::generateThumbnail(FileAccessProvider& provider,
                                                           const std::string& path, double offsetSeconds,
                                                           int32_t maxWidth, int32_t maxHeight,
                                                           int32_t quality) {
    if (provider.isLocal()) return generateThumbnail(path, offsetSeconds, maxWidth, maxHeight, quality);
    // No component can prepare remote camera RAW clips here.
    if (isCameraRawPath(path))
        throw GStreamerThumbnailError::unsupportedFormat(EditionFeatureRegistry::pathExtension(path));
    requireInitialized();
    const std::string extension = EditionFeatureRegistry::pathExtension(path);
    const auto caps = thumbnailStreamingContainerCaps(extension);
    if (!caps) throw GStreamerThumbnailError::unsupportedFormat(extension);
    const int64_t size = streamingSourceSize(provider, path);
    logger_.info("Generating streaming thumbnail for: " + path + " at " + formatOffset(offsetSeconds) +
                 "s (size=" + std::to_string(size) + ")");
    return singleThumbnail(*this, appsrcPipelineDescription(*caps, maxWidth, maxHeight, quality), &provider,
                           path, size, offsetSeconds, std::chrono::seconds(10));
}

std::unique_ptr<ThumbnailBatchStream> GStreamerThumbnailGenerator::generateBatchThumbnails(
    const std::string& path, std::vector<double> offsets, int32_t maxWidth, int32_t maxHeight,
    int32_t quality, int maxConsecutiveFailures) {
    if (isCameraRawPath(path)) {
        return cameraRawSupportOrThrow(path)->generateBatchThumbnails(path, offsets, maxWidth, maxHeight,
                                                                      quality, "");
    }
    logger_.info("Batch thumbnail generation starting for " + path + " with " +
                 std::to_string(offsets.size()) + " offsets");
    requireInitialized();
    std::error_code error;
    if (!std::filesystem::exists(path, error)) throw GStreamerThumbnailError::fileNotFound(path);
    std::sort(offsets.begin(), offsets.end());
    if (offsets.empty()) return ThumbnailBatchStream::finished();
    return batchThumbnails(*this, localPipelineDescription(maxWidth, maxHeight, quality), nullptr, path, 0,
                           std::move(offsets), std::max(1, maxConsecutiveFailures));
}

std::unique_ptr<ThumbnailBatchStream> GStreamerThumbnailGenerator::generateBatchThumbnails(
    FileAccessProvider& provider, const std::string& path, std::vector<double> offsets, int32_t maxWidth,
    int32_t maxHeight, int32_t quality, int maxConsecutiveFailures) {
    if (isCameraRawPath(path) && !provider.isLocal()) {
        throw GStreamerThumbnailError::unsupportedFormat(EditionFeatureRegistry::pathExtension(path));
    }
    if (provider.isLocal()) {
        return generateBatchThumbnails(path, std::move(offsets), maxWidth, maxHeight, quality,
                                       maxConsecutiveFailures);
    }
    requireInitialized();
    std::sort(offsets.begin(), offsets.end());
    if (offsets.empty()) return ThumbnailBatchStream::finished();
    const std::string extension = EditionFeatureRegistry::pathExtension(path);
    const auto caps = thumbnailStreamingContainerCaps(extension);
    if (!caps) throw GStreamerThumbnailError::unsupportedFormat(extension);
    const int64_t size = streamingSourceSize(provider, path);
    logger_.info("Streaming batch thumbnail generation starting for " + path + " with " +
                 std::to_string(offsets.size()) + " offsets (size=" + std::to_string(size) + ")");
    return batchThumbnails(*this, appsrcPipelineDescription(*caps, maxWidth, maxHeight, quality), &provider,
                           path, size, std::move(offsets), std::max(1, maxConsecutiveFailures));
}

}  // namespace quillmoor

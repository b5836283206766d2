#include "media/LiveHLSHTTPSourcePreference.h"

#include <gst/gst.h>

#include <mutex>
#include <optional>

#include "foundation/URLRedactor.h"
#include "media/GStreamerUtilities.h"

namespace quillmoor {

namespace {

constexpr const char* kHTTPSource = "souphttpsrc";
constexpr guint kPrimedRank = 257;
constexpr guint kLiveHLSRank = 258;

std::optional<guint> featureRank(const char* name) {
    GstElementFactory* factory = gst_element_factory_find(name);
    if (!factory) return std::nullopt;
    const guint rank = gst_plugin_feature_get_rank(GST_PLUGIN_FEATURE(factory));
    gst_object_unref(factory);
    return rank;
}

bool setFeatureRank(const char* name, guint rank) {
    GstElementFactory* factory = gst_element_factory_find(name);
    if (!factory) return false;
    if (gst_plugin_feature_get_rank(GST_PLUGIN_FEATURE(factory)) != rank)
        gst_plugin_feature_set_rank(GST_PLUGIN_FEATURE(factory), rank);
    gst_object_unref(factory);
    return true;
}

std::mutex preferenceLock;
int holderCount = 0;
std::optional<guint> savedRank;

}  // namespace

void primeHTTPStreamingPlugins() {
    std::lock_guard guard(preferenceLock);
    // While live HLS holds the source above the primed rank, priming leaves it there.
    if (holderCount > 0) return;
    setFeatureRank(kHTTPSource, kPrimedRank);
    const auto rank = featureRank(kHTTPSource);
    if (rank && *rank != kPrimedRank) {
        AppLogger("DecodePipeline.primeHTTPStreaming")
            .warning("souphttpsrc rank bump did not take effect — observed=" + std::to_string(*rank) +
                     ", expected=" + std::to_string(kPrimedRank) + ".");
    }
}

namespace LiveHLSHTTPSourcePreference {

void acquire(const AppLogger& logger) {
    std::lock_guard guard(preferenceLock);
    if (holderCount == 0) {
        savedRank = featureRank(kHTTPSource);
        if (savedRank) {
            setFeatureRank(kHTTPSource, kLiveHLSRank);
            logger.info("[iptv.hls.pipeline] Live HLS HTTP source preference active: souphttpsrc rank=258");
        } else {
            logger.warning(
                "[iptv.hls.pipeline] Live HLS requested souphttpsrc, but the element is unavailable");
        }
    }
    ++holderCount;
}

void release(const AppLogger& logger) {
    std::lock_guard guard(preferenceLock);
    if (holderCount == 0) return;
    if (--holderCount == 0 && savedRank) {
        setFeatureRank(kHTTPSource, *savedRank);
        logger.info(
            "[iptv.hls.pipeline] Live HLS HTTP source preference released: souphttpsrc rank restored to " +
            std::to_string(*savedRank));
        savedRank.reset();
    }
}

}  // namespace LiveHLSHTTPSourcePreference

void configureLiveHLSHTTPSourceElement(GstElement* element, const AppLogger& logger,
                                       const std::string& sessionID) {
    gchar* rawName = gst_object_get_name(GST_OBJECT(element));
    const std::string name = rawName ? rawName : "Unknown";
    g_free(rawName);
    if (name.rfind(kHTTPSource, 0) != 0) return;
    g_object_set(element, "ssl-strict", TRUE, "timeout", 45u, "retries", 5, nullptr);
    const auto location = gObjectStringProperty(G_OBJECT(element), "location");
    logger.info("[IPTV_PLAYBACK_DIAG] live_hls_http_source session=" + sessionID.substr(0, 8) +
                " element=" + name + " timeout=45s retries=5 " +
                redactedURLDescription(location ? std::optional<std::string_view>(*location) : std::nullopt));
}

}  // namespace quillmoor

#include "media/GStreamerInitializer.h"

#include <gst/gst.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "media/GStreamerUtilities.h"

namespace quillmoor {

GStreamerInitializer& GStreamerInitializer::shared() {
    static GStreamerInitializer instance;
    return instance;
}

GStreamerInitializer::GStreamerInitializer() : logger_("GStreamerInitializer") {}

void GStreamerInitializer::initialize() {
    std::lock_guard guard(lock_);
    if (initialized_) {
        logger_.debug("GStreamer already initialized");
        return;
    }
    logger_.info("Initializing GStreamer...");
    configureRuntimeEnvironment();
    disableExternalRegistryScanner();
    GError* error = nullptr;
    if (!gst_init_check(nullptr, nullptr, &error)) {
        logger_.error(std::string("GStreamer initialization failed: ") +
                      (error ? error->message : "Unknown error"));
        if (error) g_error_free(error);
        return;
    }
    primeDolbyDecoderRanks();
    logger_.info("GStreamer Dolby decoder ranks primed");
    primeMPEGAudioDecoderRanks();
    logger_.info("GStreamer MPEG audio decoder ranks primed");
    gst_debug_set_default_threshold(GST_LEVEL_WARNING);
    logger_.info("GStreamer debug level set to WARNING (2)");
    initialized_ = true;
    logger_.info("GStreamer initialized successfully with enhanced debugging");
}

bool GStreamerInitializer::isInitialized() const {
    std::lock_guard guard(lock_);
    return initialized_;
}

void GStreamerInitializer::configureRuntimeEnvironment() {
    // The server ships no GStreamer runtime of its own here: the system's installation is used
    // with GStreamer's default plug-in discovery and registry, so no plug-in, scanner or registry
    // variable is set.
    logger_.info("No bundled GStreamer runtime; using GStreamer's default plug-in discovery");
}

void GStreamerInitializer::disableExternalRegistryScanner() {
    // Scan the registry in this process rather than in a forked helper.
    setEnvironmentValue("no", "GST_REGISTRY_FORK");
    const bool wasEnabled = gst_registry_fork_is_enabled();
    gst_registry_fork_set_enabled(FALSE);
    logger_.info(std::string("GStreamer external registry scanner disabled (was ") +
                 (wasEnabled ? "enabled" : "disabled") + ")");
}

void GStreamerInitializer::setEnvironmentValue(const std::string& value, const std::string& name) {
    if (setenv(name.c_str(), value.c_str(), 1) != 0) {
        logger_.warning("Failed to set " + name + ": " + std::strerror(errno));
    }
}

}  // namespace quillmoor

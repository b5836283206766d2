#include "media/GStreamerInitializer.h"

#include <gst/gst.h>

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
    GError* error = nullptr;
    if (!gst_init_check(nullptr, nullptr, &error)) {
        logger_.error(std::string("GStreamer initialization failed: ") +
                      (error ? error->message : "Unknown error"));
        if (error) g_error_free(error);
        return;
    }
    initialized_ = true;
    logger_.info(std::string("GStreamer initialized: ") + gst_version_string());
}

bool GStreamerInitializer::isInitialized() const {
    std::lock_guard guard(lock_);
    return initialized_;
}

}  // namespace quillmoor

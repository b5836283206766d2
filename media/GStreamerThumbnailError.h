#pragma once

#include <stdexcept>
#include <string>

namespace quillmoor {

// The failures of thumbnail generation; what() is the text the callers see.
class GStreamerThumbnailError : public std::runtime_error {
  public:
    enum class Kind {
        fileNotFound,
        pipelineCreationFailed,
        encodingFailed,
        unsupportedFormat,
        notInitialized,
        seekFailed,
        noFrameExtracted
    };

    static GStreamerThumbnailError fileNotFound(const std::string& path) {
        return {Kind::fileNotFound, "Media file not found: " + path};
    }
    static GStreamerThumbnailError pipelineCreationFailed(const std::string& text) {
        return {Kind::pipelineCreationFailed, "Failed to create GStreamer pipeline: " + text};
    }
    static GStreamerThumbnailError encodingFailed(const std::string& text) {
        return {Kind::encodingFailed, "Failed to encode thumbnail: " + text};
    }
    static GStreamerThumbnailError unsupportedFormat(const std::string& extension) {
        return {Kind::unsupportedFormat,
                "Unsupported container format for streaming thumbnail: " + extension};
    }
    static GStreamerThumbnailError notInitialized() {
        return {Kind::notInitialized, "GStreamer is not initialized"};
    }
    static GStreamerThumbnailError seekFailed() {
        return {Kind::seekFailed, "Failed to seek to requested position"};
    }
    static GStreamerThumbnailError noFrameExtracted() {
        return {Kind::noFrameExtracted, "No video frame could be extracted"};
    }

    Kind kind() const { return kind_; }

  private:
    GStreamerThumbnailError(Kind kind, const std::string& description)
        : std::runtime_error(description), kind_(kind) {}
    Kind kind_;
};

}  // namespace quillmoor

#pragma once

#include <stdexcept>
#include <string>

namespace quillmoor {

// The failures of metadata extraction; what() is the text the callers see.
class GStreamerMetadataError : public std::runtime_error {
  public:
    enum class Kind {
        fileNotFound,
        discoveryFailed,
        unsupportedFormat,
        pipelineCreationFailed,
        notInitialized,
        noStreamsFound
    };

    static GStreamerMetadataError fileNotFound(const std::string& path) {
        return {Kind::fileNotFound, path, "Media file not found: " + path};
    }
    static GStreamerMetadataError discoveryFailed(const std::string& message) {
        return {Kind::discoveryFailed, message, "GStreamer discovery failed: " + message};
    }
    static GStreamerMetadataError unsupportedFormat(const std::string& extension) {
        return {Kind::unsupportedFormat, extension,
                "Unsupported container format for streaming metadata: " + extension};
    }
    static GStreamerMetadataError pipelineCreationFailed(const std::string& message) {
        return {Kind::pipelineCreationFailed, message, "Failed to create metadata pipeline: " + message};
    }
    static GStreamerMetadataError notInitialized() {
        return {Kind::notInitialized, "", "GStreamer is not initialized"};
    }
    static GStreamerMetadataError noStreamsFound() {
        return {Kind::noStreamsFound, "", "No valid streams found in media file"};
    }

    Kind kind() const { return kind_; }
    // The case's own text (path, message or extension); empty for the cases without one.
    const std::string& payload() const { return payload_; }

  private:
    GStreamerMetadataError(Kind kind, std::string payload, const std::string& description)
        : std::runtime_error(description), kind_(kind), payload_(std::move(payload)) {}
    Kind kind_;
    std::string payload_;
};

}  // namespace quillmoor

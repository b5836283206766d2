#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

typedef struct _GstElement GstElement;

namespace quillmoor {

// How an HTTP streaming source is laid out.
enum class HTTPStreamingConfig {
    singleContainer,
    dualContainer,
    dualContainerSeekable,
    dashManifest,
    hlsManifest
};

// "singleContainer", "dualContainer", "dualContainerSeekable", "dashManifest" or "hlsManifest".
std::string_view layoutName(HTTPStreamingConfig config);

// How a start offset is applied to an HTTP streaming source. Flags are GstSeekFlags values.
struct InitialHTTPStreamingSeek {
    enum class Kind { singleSeek, splitSeek, notSeekable };
    Kind kind = Kind::notSeekable;
    int flags = 0;                  // singleSeek
    int videoFlags = 0;             // splitSeek
    std::optional<int> audioFlags;  // splitSeek; absent when the audio branch is not seeked
    bool operator==(const InitialHTTPStreamingSeek&) const = default;
};

InitialHTTPStreamingSeek initialSeekPlan(HTTPStreamingConfig config);

// Whether a caps text is raw video with format, width, height and framerate (any case).
bool isCompleteRawVideoCaps(std::string_view caps);

struct ElementStateQuery {
    int result = 0;   // GstStateChangeReturn
    int current = 0;  // GstState
    int pending = 0;  // GstState
};

// gst_element_get_state with a time-out; blocks the calling thread (a pipeline's own thread, never a
// shared pool or I/O thread) for up to `timeoutNs`. A time-out shows as GST_STATE_CHANGE_ASYNC.
ElementStateQuery waitForSeekPreroll(GstElement* element, uint64_t timeoutNs);

// A decode pipeline failure (domain "DecodePipeline", code 17 for failed initial seeks).
class DecodePipelineError : public std::runtime_error {
  public:
    static constexpr const char* kDomain = "DecodePipeline";
    DecodePipelineError(int code, const std::string& message) : std::runtime_error(message), code_(code) {}
    int code() const { return code_; }

  private:
    int code_;
};

DecodePipelineError makeDecodePipelineError(const std::string& message);

}  // namespace quillmoor

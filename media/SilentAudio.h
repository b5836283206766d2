#pragma once

#include <stdexcept>
#include <string>

typedef struct _GstElement GstElement;

namespace quillmoor {

namespace pb {
class AudioTrackInfo;
}

// The silent stereo track injected in place of a missing audio track, and the bound that ends it
// together with the media.
namespace SilentAudio {

inline constexpr const char* kSourceElementName = "silent_audio_src";

class BoundError : public std::runtime_error {
  public:
    explicit BoundError(const std::string& message) : std::runtime_error(message) {}
};

// "audiotestsrc name=silent_audio_src wave=silence samplesperbuffer=1024 ! audio/x-raw,..."
const std::string& pipelineFragment();
const pb::AudioTrackInfo& trackInfo();

// Seeks the pipeline's silent source (if it has one) to play from the start offset to the media
// length. Throws BoundError when the length is unknown or the seek is refused.
void bound(GstElement* pipeline, double startOffsetSeconds, double durationSeconds);

}  // namespace SilentAudio
}  // namespace quillmoor

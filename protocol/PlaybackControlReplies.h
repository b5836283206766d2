#pragma once

#include "playback.pb.h"

#include <string>
#include <string_view>

namespace quillmoor {

// The fixed answers to the playback control requests that no longer act (resume and seek), the
// reading of a pause as a stop, and the texts that go with them.
class PlaybackControlReplies {
public:
    static constexpr std::string_view resumeNoLongerSupportedMessage =
        "Resume is no longer supported. Use StartPlaybackRequest with offset_seconds instead.";
    static constexpr std::string_view seekNoLongerSupportedMessage =
        "Seek is no longer supported. Use StopPlaybackRequest followed by StartPlaybackRequest with "
        "offset_seconds.";
    static constexpr std::string_view sessionNotFoundMessage = "Session not found";

    // Echoes the session and carries the fixed text; nothing else is set.
    static pb::ResumePlaybackResponse resumeResponse(const pb::ResumePlaybackRequest& request);
    // Echoes the session, position 0 and the fixed text.
    static pb::SeekResponse seekResponse(const pb::SeekRequest& request);
    // A pause is handled as a stop of the same session without a start token.
    static pb::StopPlaybackRequest stopRequestForPause(const pb::PausePlaybackRequest& request);

    // The warnings logged when a deprecated request arrives.
    static std::string resumeWarning(std::string_view sessionId);
    static std::string seekWarning(std::string_view sessionId);
};

}  // namespace quillmoor

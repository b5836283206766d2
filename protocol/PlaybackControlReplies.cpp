#include "protocol/PlaybackControlReplies.h"

namespace quillmoor {

pb::ResumePlaybackResponse PlaybackControlReplies::resumeResponse(const pb::ResumePlaybackRequest& request)
{
    pb::ResumePlaybackResponse response;
    response.set_session_id(request.session_id());
    response.set_error_message(std::string(resumeNoLongerSupportedMessage));
    return response;
}

pb::SeekResponse PlaybackControlReplies::seekResponse(const pb::SeekRequest& request)
{
    pb::SeekResponse response;
    response.set_session_id(request.session_id());
    response.set_actual_position_seconds(0);
    response.set_error_message(std::string(seekNoLongerSupportedMessage));
    return response;
}

pb::StopPlaybackRequest PlaybackControlReplies::stopRequestForPause(const pb::PausePlaybackRequest& request)
{
    pb::StopPlaybackRequest stop;
    stop.set_session_id(request.session_id());
    return stop;
}

std::string PlaybackControlReplies::resumeWarning(std::string_view sessionId)
{
    return "Received deprecated ResumePlaybackRequest for session " + std::string(sessionId) +
           "; client should use StartPlaybackRequest";
}

std::string PlaybackControlReplies::seekWarning(std::string_view sessionId)
{
    return "Received deprecated SeekRequest for session " + std::string(sessionId) +
           "; client should use StopPlaybackRequest + StartPlaybackRequest";
}

}  // namespace quillmoor

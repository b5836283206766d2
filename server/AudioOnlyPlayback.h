#pragma once

// What a start handler tells the common audio-only start about its source, and what it gets back.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "media/GStreamerAudioSession.h"
#include "server/ServerMessageHandlers.h"
#include "server/TranscodingSessionStatusDisplay.h"

namespace quillmoor {

class PlaybackStreamStartBarrier;

struct ServerMessageHandlers::AudioOnlyPlaybackSource {
    // Consumes the titles a live stream announces; runs on a thread of its own.
    using NowPlayingForwarder = std::function<void(std::shared_ptr<GStreamerAudioSession::TitleStream> titles,
                                                   const std::string& sessionID, const std::string& clientID,
                                                   std::shared_ptr<PlaybackStreamStartBarrier> startBarrier)>;

    // What the session opens: a local absolute path, or the HTTP address; also shown in logs.
    std::string sessionFilePath;
    AudioSourceMode sourceMode;
    double startOffset = 0;
    // Appended to the start's transition lines; may be empty.
    std::string transitionLogDetail;
    std::string sharedPlaybackContext;
    std::optional<TranscodingSessionStatusDisplay> statusDisplay;
    ResolvedIntroBoundaries introBoundaries;
    // Asked for the duration when the session cannot tell it; may answer 0. May run on any thread.
    std::function<double()> durationFallback;
    bool isLive = false;
    NowPlayingForwarder nowPlayingForwarder;
};

struct ServerMessageHandlers::AudioOnlyPlaybackStartOutcome {
    enum class Kind {
        // The session runs; `response` carries the successful start response.
        started,
        // The client was gone once the session had started; the session is removed again and
        // `response` carries the error response.
        clientDisconnected,
        // The session did not start and is removed again; `errorDescription` says why.
        failed,
    };
    Kind kind = Kind::failed;
    MessageEnvelope response;
    std::string errorDescription;
};

}  // namespace quillmoor

#pragma once

// The indexed remux engine as the native start request sees it: one call that prepares the
// source's cue index, chooses the tracks and starts a session that makes each segment on demand.
// The server wires the engine in at start-up; without it indexed remux is never offered.

#include <functional>
#include <stdexcept>
#include <string>

#include "codecs.pb.h"
#include "media/NativeRemuxHLSSession.h"
#include "native.pb.h"
#include "sourcefiles.pb.h"

namespace quillmoor {

struct NativePlaybackSession;

struct NativeRemuxV2StartInput {
    std::string sessionID;
    NativeRemuxSourceInput sourceInput;
    pb::NativeSourceMediaCharacteristics source;
    NativePlaybackTrackSelection selection;
    pb::ClientCapabilities clientCapabilities;
    // The file's current fingerprint (the index cache is keyed by it).
    pb::SourceFileFingerprint fingerprint;
    double initialOffsetSeconds = 0;
};

struct NativeRemuxV2StartedSession {
    // The duration of the prepared index.
    double durationSeconds = 0;
    // Where the session's playlist starts.
    double startOffsetSeconds = 0;
    // Puts the session into the record the native media service serves it from.
    std::function<void(NativePlaybackSession&)> attach;
    // Cancels prefetch and generation and deletes the session's temporary files; waits for it.
    std::function<void()> stop;
};

// The source cannot be indexed (no cue table, or not a usable Matroska file): the start falls
// back to the first-generation remux. The text is the index error as log lines write it
// ("missingCues", or "invalidSource(\"...\")").
class NativeRemuxV2IndexUnavailable : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Prepares the index (throws NativeRemuxV2IndexUnavailable when it cannot be made), chooses the
// tracks (throws when the selected ones do not exist) and starts the session (a session whose
// start failed has been stopped before the error is thrown).
using NativeRemuxV2Starter = std::function<NativeRemuxV2StartedSession(const NativeRemuxV2StartInput&)>;

}  // namespace quillmoor

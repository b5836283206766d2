#pragma once

// What the web playback start hands its starter and gets back, and the coordinator that lets
// whichever registry drops a started web playback first end it, exactly once.

#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "library/FileAccessProvider.h"
#include "media/WebHLSPlaybackPlan.h"
#include "native.pb.h"

namespace quillmoor {

struct WebHLSPlaybackStartContext {
    std::string sessionID;
    std::shared_ptr<FileAccessProvider> provider;
    std::string providerPath;
    pb::NativeSourceMediaCharacteristics source;
    NativePlaybackTrackSelection selection;
    double offsetSeconds = 0;
};

struct StartedWebHLSPlaybackSession {
    std::string sessionID;
    std::string outputDirectory;
    double durationSeconds = 0;
    double effectiveStartOffsetSeconds = 0;
    // The playback position in seconds.
    std::function<double()> finalPosition;
    // Ends the session and releases what the start created; never throws.
    std::function<void(const std::string& sessionID)> cleanup;
};

// Runs a started web playback's clean-up at most once, whichever registry asks first. A second
// call made while the first is still cleaning up returns at once.
class WebHLSPlaybackCleanupCoordinator {
  public:
    explicit WebHLSPlaybackCleanupCoordinator(std::function<void(const std::string&)> cleanup)
        : cleanup_(std::move(cleanup)) {}

    void cleanupOnce(const std::string& sessionID) {
        {
            std::lock_guard guard(lock_);
            if (didCleanup_) return;
            didCleanup_ = true;
        }
        if (cleanup_) cleanup_(sessionID);
    }

  private:
    std::mutex lock_;
    bool didCleanup_ = false;
    std::function<void(const std::string&)> cleanup_;
};

}  // namespace quillmoor

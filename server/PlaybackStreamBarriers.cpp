#include "server/PlaybackStreamBarriers.h"

#include "foundation/WhitespaceTrimming.h"

namespace quillmoor {

void StreamSessionStateStore::setSharedPlaybackContext(const std::string& context,
                                                       const std::string& sessionID) {
    std::string trimmed = trimmingWhitespaceAndNewlines(context);
    std::lock_guard guard(mutex_);
    if (trimmed.empty()) {
        sharedPlaybackContextBySessionID_.erase(sessionID);
    } else {
        sharedPlaybackContextBySessionID_[sessionID] = std::move(trimmed);
    }
}

int StreamSessionStateStore::sessionCount(const std::string& sharedPlaybackContext) const {
    const std::string trimmed = trimmingWhitespaceAndNewlines(sharedPlaybackContext);
    if (trimmed.empty()) return 0;
    std::lock_guard guard(mutex_);
    int count = 0;
    for (const auto& [sessionID, context] : sharedPlaybackContextBySessionID_)
        count += context == trimmed ? 1 : 0;
    return count;
}

void StreamSessionStateStore::clearSession(const std::string& sessionID) {
    std::lock_guard guard(mutex_);
    sharedPlaybackContextBySessionID_.erase(sessionID);
}

}  // namespace quillmoor

#include "media/ThumbnailGenerationSerializer.h"

namespace quillmoor {

ThumbnailGenerationSerializer& ThumbnailGenerationSerializer::shared() {
    static ThumbnailGenerationSerializer serializer;
    return serializer;
}

void ThumbnailGenerationSerializer::waitForTurn() {
    std::unique_lock lock(mutex_);
    // Tickets give first-come, first-served order: a caller holds the turn when its ticket is served.
    const uint64_t ticket = nextTicket_++;
    turnChanged_.wait(lock, [&] { return servingTicket_ == ticket; });
}

void ThumbnailGenerationSerializer::finishTurn() {
    {
        std::lock_guard lock(mutex_);
        ++servingTicket_;
    }
    turnChanged_.notify_all();
}

uint64_t ThumbnailGenerationSerializer::waitingCallers() {
    std::lock_guard lock(mutex_);
    const uint64_t unserved = nextTicket_ - servingTicket_;
    return unserved > 0 ? unserved - 1 : 0;
}

}  // namespace quillmoor

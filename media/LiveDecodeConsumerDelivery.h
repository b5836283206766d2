#pragma once

#include <memory>

#include "media/BoundedAsyncMailbox.h"
#include "media/DecodePipelineConsumer.h"
#include "media/MailboxOwnedValue.h"

namespace quillmoor {

using BoxedGstBuffer = std::shared_ptr<MailboxOwnedValue<SendableGstBufferPointer>>;
using GstBufferMailbox = BoundedAsyncMailbox<BoxedGstBuffer>;

// Boxes a buffer for one consumer: takes a new reference on it, which the box hands over or drops.
BoxedGstBuffer boxGstBuffer(GstBuffer* buffer);

struct LiveDecodeConsumerDeliverySnapshot {
    BoundedAsyncMailboxSnapshot video;
    BoundedAsyncMailboxSnapshot audio;
    bool operator==(const LiveDecodeConsumerDeliverySnapshot&) const = default;
};

// The two mailboxes through which one consumer of a live decode receives its buffers: at most two
// video and 24 audio buffers wait for it before the oldest is dropped. The mailboxes keep the
// consumer alive while they exist.
class LiveDecodeConsumerDelivery {
  public:
    static constexpr int64_t kVideoCapacity = 2;
    static constexpr int64_t kAudioCapacity = 24;

    explicit LiveDecodeConsumerDelivery(std::shared_ptr<DecodePipelineConsumer> consumer);

    GstBufferMailbox& videoMailbox() { return videoMailbox_; }
    GstBufferMailbox& audioMailbox() { return audioMailbox_; }

    // Closes the video mailbox, then the audio mailbox, and returns both snapshots as they stand.
    LiveDecodeConsumerDeliverySnapshot close();

  private:
    GstBufferMailbox videoMailbox_;
    GstBufferMailbox audioMailbox_;
};

// Waits until both mailboxes of a (closed) delivery have no delivery running.
void awaitConsumerDeliveryIdle(LiveDecodeConsumerDelivery& delivery);

}  // namespace quillmoor

#include "media/LiveDecodeConsumerDelivery.h"

#include <gst/gst.h>

namespace quillmoor {

BoxedGstBuffer boxGstBuffer(GstBuffer* buffer) {
    gst_mini_object_ref(GST_MINI_OBJECT_CAST(buffer));
    return std::make_shared<MailboxOwnedValue<SendableGstBufferPointer>>(
        SendableGstBufferPointer{buffer},
        [](SendableGstBufferPointer value) { gst_mini_object_unref(GST_MINI_OBJECT_CAST(value.raw)); });
}

LiveDecodeConsumerDelivery::LiveDecodeConsumerDelivery(std::shared_ptr<DecodePipelineConsumer> consumer)
    : videoMailbox_(kVideoCapacity,
                    [consumer](BoxedGstBuffer& box) {
                        if (auto value = box->take()) consumer->pushRawVideoBuffer(value->raw);
                    }),
      audioMailbox_(kAudioCapacity, [consumer](BoxedGstBuffer& box) {
          if (auto value = box->take()) consumer->pushRawAudioBuffer(value->raw);
      }) {}

LiveDecodeConsumerDeliverySnapshot LiveDecodeConsumerDelivery::close() {
    LiveDecodeConsumerDeliverySnapshot snapshot;
    snapshot.video = videoMailbox_.close();
    snapshot.audio = audioMailbox_.close();
    return snapshot;
}

void awaitConsumerDeliveryIdle(LiveDecodeConsumerDelivery& delivery) {
    // Both mailboxes drain on their own threads at once, so waiting for one and then the other costs
    // only the longer of the two in-flight deliveries.
    delivery.videoMailbox().waitUntilIdle();
    delivery.audioMailbox().waitUntilIdle();
}

}  // namespace quillmoor

#pragma once

typedef struct _GstBuffer GstBuffer;

namespace quillmoor {

namespace pb {
class StreamError;
class SubtitleData;
}  // namespace pb

// A buffer reference that may be handed from one thread to another.
struct SendableGstBufferPointer {
    GstBuffer* raw = nullptr;
};

// What a decode pipeline hands its decoded output to. An implementation serialises its own calls;
// the pipeline calls it from its distribution threads (directly, or through a consumer's mailboxes
// when the source is live) and waits for each call to return.
class DecodePipelineConsumer {
  public:
    virtual ~DecodePipelineConsumer() = default;
    // One decoded raw video buffer; the consumer owns the reference it is given.
    virtual void pushRawVideoBuffer(GstBuffer* buffer) = 0;
    // One decoded raw audio buffer; the consumer owns the reference it is given.
    virtual void pushRawAudioBuffer(GstBuffer* buffer) = 0;
    // Called once, when the decoded input has ended.
    virtual void receiveDecodeEOS() = 0;
    // Decoding failed; `override` tells why the consumer's output ends.
    virtual void endStream(const pb::StreamError& override) = 0;
    // One cue of a text subtitle track, in pull order; never through a mailbox.
    virtual void pushSubtitleData(const pb::SubtitleData& cue) = 0;
};

}  // namespace quillmoor

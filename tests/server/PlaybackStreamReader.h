// Reading a playback session's stream as a client receives it: every stream-data envelope in
// arrival order, up to the end of stream.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "protocol/MessageEnvelope.h"
#include "support/TestWebSocketClient.h"

namespace quillmoor::test {

struct ReceivedPlaybackStream {
    std::vector<MessageEnvelope> envelopes;
    bool ended = false;

    // Takes one stream-data envelope; false (and a test failure) for anything else.
    bool add(MessageEnvelope envelope, const std::string& sessionID) {
        EXPECT_EQ(envelope.messageType(), pb::MESSAGE_TYPE_STREAM_DATA);
        if (envelope.messageType() != pb::MESSAGE_TYPE_STREAM_DATA) return false;
        EXPECT_EQ(envelope.correlationID(), sessionID);
        if (envelope.messageCase() == PayloadCase<pb::StreamEndOfStream>::fieldNumber) {
            EXPECT_TRUE(envelope.isEof());
            EXPECT_FALSE(ended) << "a second end of stream";
            ended = true;
        }
        envelopes.push_back(std::move(envelope));
        return true;
    }
    std::vector<int> kinds() const {
        std::vector<int> result;
        for (const MessageEnvelope& envelope : envelopes) result.push_back(envelope.messageCase());
        return result;
    }
    template <class Payload>
    size_t count() const {
        return static_cast<size_t>(
            std::count_if(envelopes.begin(), envelopes.end(), [](const auto& envelope) {
                return envelope.messageCase() == PayloadCase<Payload>::fieldNumber;
            }));
    }
    template <class Payload>
    std::vector<Payload> all() const {
        std::vector<Payload> result;
        for (const MessageEnvelope& envelope : envelopes) {
            if (envelope.messageCase() == PayloadCase<Payload>::fieldNumber)
                result.push_back(envelope.get<Payload>());
        }
        return result;
    }
    pb::StreamEndOfStream endOfStream() const {
        const auto ends = all<pb::StreamEndOfStream>();
        return ends.empty() ? pb::StreamEndOfStream() : ends.back();
    }
};

// Reads the session's stream data up to its end of stream (or the first failed read).
inline void readPlaybackStream(TestWebSocketClient& client, const std::string& sessionID,
                               ReceivedPlaybackStream& stream,
                               std::chrono::milliseconds timeout = std::chrono::milliseconds(20'000)) {
    while (!stream.ended) {
        if (!stream.add(client.readEnvelope(timeout), sessionID)) return;
    }
}

// Sends a control request and answers its reply; stream data arriving before it goes to `stream`.
inline MessageEnvelope replyPassingStreamData(
    TestWebSocketClient& client, const MessageEnvelope& request, ReceivedPlaybackStream* stream = nullptr,
    const std::string& sessionID = {},
    std::chrono::milliseconds timeout = std::chrono::milliseconds(20'000)) {
    client.sendEnvelope(request);
    for (;;) {
        MessageEnvelope reply = client.readEnvelope(timeout);
        if (reply.messageType() != pb::MESSAGE_TYPE_STREAM_DATA) {
            EXPECT_EQ(reply.correlationID(), request.requestID());
            return reply;
        }
        if (stream) stream->add(std::move(reply), sessionID);
    }
}

}  // namespace quillmoor::test

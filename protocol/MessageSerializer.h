#pragma once

#include "protocol/MessageEnvelope.h"
#include "protocol/MessageSerializerError.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace quillmoor {

// Turns one envelope into one byte string (its Protocol Buffers binary encoding) and back.
// Stateless: any number of threads may use one value or copies. Nothing here logs; failures are
// thrown as MessageSerializerError carrying the coding error underneath.
class MessageSerializer {
  public:
    // Encodings of this size or more are refused.
    static constexpr uint64_t kEncodingSizeLimit = 2147483647;
    // Nesting budget of decoding: the envelope is level 1, its payload level 2, and so on.
    static constexpr int kDepthLimit = 100;

    MessageSerializer();

    // Throws MessageSerializerError{encodingFailed} when the encoding would reach the size limit.
    std::string serialize(const MessageEnvelope& envelope) const;
    // Throws MessageSerializerError{decodingFailed}; no partly decoded envelope ever comes back.
    MessageEnvelope deserialize(std::string_view bytes) const;

    // The size test of serialize, on its own.
    static bool exceedsEncodingLimit(uint64_t size) { return size >= kEncodingSizeLimit; }

    // Keeps the Protocol Buffers runtime from writing its own log lines (for example about invalid
    // UTF-8 in received bytes). Called by the serializer itself; harmless to call again.
    static void silenceRuntimeLogging();
};

}  // namespace quillmoor

// libFuzzer entry point: any byte string either decodes to an envelope that encodes and decodes
// again to an equal envelope, or fails with MessageSerializerError. Nothing else may happen.

#include "protocol/MessageSerializer.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const quillmoor::MessageSerializer serializer;
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    quillmoor::MessageEnvelope envelope;
    try {
        envelope = serializer.deserialize(input);
    } catch (const quillmoor::MessageSerializerError& error) {
        if (error.kind() != quillmoor::MessageSerializerError::Kind::decodingFailed) std::abort();
        return 0;
    }
    const std::string encoded = serializer.serialize(envelope);
    const quillmoor::MessageEnvelope again = serializer.deserialize(encoded);
    if (!(again == envelope)) std::abort();
    if (serializer.serialize(again) != encoded) std::abort();
    return 0;
}

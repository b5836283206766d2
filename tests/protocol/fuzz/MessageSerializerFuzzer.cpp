// libFuzzer entry point: any byte string either decodes to an envelope whose encoding decodes and
// encodes again to the same bytes, or fails with MessageSerializerError. (Envelopes are not
// compared with ==: a NaN in a payload makes a message unequal to itself.) The outcome must agree with a
// plain libprotobuf parse under the same nesting budget; the one difference allowed is that a tag
// whose fifth byte is above 15 is refused here and tolerated by the library.

#include "protocol/MessageSerializer.h"

#include <google/protobuf/io/coded_stream.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

bool libraryAccepts(const uint8_t* data, size_t size) {
    quillmoor::pb::MessageEnvelope message;
    google::protobuf::io::CodedInputStream input(data, static_cast<int>(size));
    // The library does not count the top message; 99 gives the same budget of 100 levels.
    input.SetRecursionLimit(quillmoor::MessageSerializer::kDepthLimit - 1);
    return message.MergeFromCodedStream(&input) && input.ConsumedEntireMessage();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const quillmoor::MessageSerializer serializer;
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    quillmoor::MessageEnvelope envelope;
    try {
        envelope = serializer.deserialize(input);
    } catch (const quillmoor::MessageSerializerError& error) {
        if (error.kind() != quillmoor::MessageSerializerError::Kind::decodingFailed) std::abort();
        if (error.underlying().kind() != quillmoor::BinaryCodingError::Kind::malformedInput &&
            libraryAccepts(data, size))
            std::abort();
        return 0;
    }
    if (!libraryAccepts(data, size)) std::abort();
    const std::string encoded = serializer.serialize(envelope);
    const quillmoor::MessageEnvelope again = serializer.deserialize(encoded);
    if (serializer.serialize(again) != encoded) std::abort();
    return 0;
}

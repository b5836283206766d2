#include "protocol/MessageSerializer.h"

#include "protocol/WireFormatValidator.h"

#include <google/protobuf/stubs/logging.h>

#include <climits>

namespace quillmoor {

namespace {

using Kind = BinaryCodingError::Kind;

[[noreturn]] void failDecoding(Kind kind) {
    throw MessageSerializerError(MessageSerializerError::Kind::decodingFailed, BinaryCodingError(kind));
}

void discardRuntimeLog(google::protobuf::LogLevel, const char*, int, const std::string&) {}

}  // namespace

void MessageSerializer::silenceRuntimeLogging() {
    static const bool installed = [] {
        google::protobuf::SetLogHandler(&discardRuntimeLog);
        return true;
    }();
    (void)installed;
}

MessageSerializer::MessageSerializer() {
    silenceRuntimeLogging();
}

std::string MessageSerializer::serialize(const MessageEnvelope& envelope) const {
    const pb::MessageEnvelope& message = envelope.proto();
    // Size pass, then one buffer of exactly that size, then the write pass.
    const size_t size = message.ByteSizeLong();
    if (exceedsEncodingLimit(size))
        throw MessageSerializerError(MessageSerializerError::Kind::encodingFailed,
                                     BinaryCodingError(Kind::tooLarge));
    std::string bytes(size, '\0');
    message.SerializeWithCachedSizesToArray(reinterpret_cast<uint8_t*>(bytes.data()));
    return bytes;
}

MessageEnvelope MessageSerializer::deserialize(std::string_view bytes) const {
    if (bytes.empty()) return MessageEnvelope();
    if (bytes.size() > static_cast<size_t>(INT_MAX)) failDecoding(Kind::malformedInput);
    const auto* descriptor = pb::MessageEnvelope::descriptor();
    // The structural walk enforces the tag, varint, length and nesting rules as this protocol
    // counts them; string contents are left to the parser, which checks UTF-8 itself.
    if (auto failure =
            WireFormatValidator::check(bytes, descriptor, {.checkUTF8 = false, .depthLimit = kDepthLimit}))
        failDecoding(*failure);
    MessageEnvelope envelope{MessageEnvelope::FreshStorage{}};
    if (!envelope.box_->message.ParseFromArray(bytes.data(), static_cast<int>(bytes.size()))) {
        // The parse refused what the walk let through; the full walk names the reason.
        auto failure =
            WireFormatValidator::check(bytes, descriptor, {.checkUTF8 = true, .depthLimit = kDepthLimit});
        failDecoding(failure.value_or(Kind::malformedInput));
    }
    return envelope;
}

}  // namespace quillmoor

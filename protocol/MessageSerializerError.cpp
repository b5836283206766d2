#include "protocol/MessageSerializerError.h"

#include <string>

namespace quillmoor {

namespace {
std::string describe(MessageSerializerError::Kind kind, const BinaryCodingError& underlying) {
    std::string text =
        kind == MessageSerializerError::Kind::encodingFailed ? "encodingFailed" : "decodingFailed";
    text += "(underlying: ";
    text += underlying.what();
    text += ")";
    return text;
}
}  // namespace

MessageSerializerError::MessageSerializerError(Kind kind, BinaryCodingError underlying)
    : std::runtime_error(describe(kind, underlying)), kind_(kind), underlying_(std::move(underlying)) {}

}  // namespace quillmoor

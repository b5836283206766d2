#include "protocol/WireFormatValidator.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/stubs/common.h>

#include <cstdint>
#include <cstring>

namespace quillmoor {

namespace {

using Kind = BinaryCodingError::Kind;
using google::protobuf::Descriptor;
using google::protobuf::FieldDescriptor;

constexpr uint64_t kLengthLimit = 2147483647;  // lengths from here on are refused outright
constexpr uint32_t kWireVarint = 0, kWireFixed64 = 1, kWireLengthDelimited = 2, kWireStartGroup = 3,
                   kWireEndGroup = 4, kWireFixed32 = 5;

class Walker {
public:
    Walker(const WireFormatValidator::Options& options) : options_(options) {}

    // One message (or the top level) spanning [ptr, end), at nesting `level`.
    std::optional<Kind> message(const uint8_t* ptr, const uint8_t* end, const Descriptor* descriptor, int level) {
        if (level > options_.depthLimit) return Kind::depthExceeded;
        while (ptr < end) {
            uint32_t number = 0, wireType = 0;
            if (auto failure = readTag(ptr, end, number, wireType)) return failure;
            if (wireType == kWireEndGroup) return Kind::malformedInput;  // no group is open here
            const FieldDescriptor* field = descriptor ? descriptor->FindFieldByNumber(static_cast<int>(number)) : nullptr;
            if (wireType == kWireLengthDelimited && field) {
                const uint8_t* value = nullptr;
                uint64_t length = 0;
                if (auto failure = readLength(ptr, end, value, length)) return failure;
                if (auto failure = knownLengthDelimited(field, value, value + length, level)) return failure;
                ptr = value + length;
                continue;
            }
            if (auto failure = skipValue(ptr, end, number, wireType, level)) return failure;
        }
        return std::nullopt;
    }

private:
    std::optional<Kind> knownLengthDelimited(const FieldDescriptor* field, const uint8_t* ptr, const uint8_t* end,
                                             int level) {
        switch (field->type()) {
        case FieldDescriptor::TYPE_MESSAGE:
            return message(ptr, end, field->message_type(), level + 1);
        case FieldDescriptor::TYPE_STRING:
            if (options_.checkUTF8 &&
                !google::protobuf::internal::IsStructurallyValidUTF8(reinterpret_cast<const char*>(ptr),
                                                                     static_cast<int>(end - ptr)))
                return Kind::invalidUTF8;
            return std::nullopt;
        case FieldDescriptor::TYPE_BYTES:
        case FieldDescriptor::TYPE_GROUP:
            return std::nullopt;
        default:
            break;
        }
        if (!field->is_repeated()) return std::nullopt;  // a scalar in the wrong wire type stays unknown
        // A packed run of scalars.
        switch (field->type()) {
        case FieldDescriptor::TYPE_FIXED32:
        case FieldDescriptor::TYPE_SFIXED32:
        case FieldDescriptor::TYPE_FLOAT:
            return (end - ptr) % 4 == 0 ? std::nullopt : std::optional<Kind>(Kind::malformedInput);
        case FieldDescriptor::TYPE_FIXED64:
        case FieldDescriptor::TYPE_SFIXED64:
        case FieldDescriptor::TYPE_DOUBLE:
            return (end - ptr) % 8 == 0 ? std::nullopt : std::optional<Kind>(Kind::malformedInput);
        default:
            while (ptr < end) {
                uint64_t ignored = 0;
                if (auto failure = readVarint(ptr, end, ignored)) return Kind::malformedInput;
            }
            return std::nullopt;
        }
    }

    // Skips one value of the given wire type whose tag has been read.
    std::optional<Kind> skipValue(const uint8_t*& ptr, const uint8_t* end, uint32_t number, uint32_t wireType,
                                  int level) {
        switch (wireType) {
        case kWireVarint: {
            uint64_t ignored = 0;
            return readVarint(ptr, end, ignored);
        }
        case kWireFixed64:
            return skipBytes(ptr, end, 8);
        case kWireFixed32:
            return skipBytes(ptr, end, 4);
        case kWireLengthDelimited: {
            const uint8_t* value = nullptr;
            uint64_t length = 0;
            if (auto failure = readLength(ptr, end, value, length)) return failure;
            ptr = value + length;
            return std::nullopt;
        }
        case kWireStartGroup:
            return skipGroup(ptr, end, number, level + 1);
        default:
            return Kind::malformedInput;
        }
    }

    std::optional<Kind> skipGroup(const uint8_t*& ptr, const uint8_t* end, uint32_t groupNumber, int level) {
        if (level > options_.depthLimit) return Kind::depthExceeded;
        while (ptr < end) {
            uint32_t number = 0, wireType = 0;
            if (auto failure = readTag(ptr, end, number, wireType)) return failure;
            if (wireType == kWireEndGroup) {
                if (number != groupNumber) return Kind::malformedInput;
                return std::nullopt;
            }
            if (auto failure = skipValue(ptr, end, number, wireType, level)) return failure;
        }
        return Kind::truncatedInput;  // the end-group tag never came
    }

    // A tag takes at most five bytes and its fifth byte is at most 15; field number 0 and the wire
    // types 6 and 7 do not exist.
    static std::optional<Kind> readTag(const uint8_t*& ptr, const uint8_t* end, uint32_t& number,
                                       uint32_t& wireType) {
        uint32_t value = 0;
        for (int i = 0;; ++i) {
            if (ptr == end) return Kind::malformedInput;
            const uint8_t byte = *ptr++;
            if (i == 4) {
                if (byte > 15) return Kind::malformedInput;
                value |= static_cast<uint32_t>(byte) << 28;
                break;
            }
            value |= static_cast<uint32_t>(byte & 0x7F) << (7 * i);
            if (!(byte & 0x80)) break;
        }
        number = value >> 3;
        wireType = value & 7;
        if (number == 0 || wireType > 5) return Kind::malformedInput;
        return std::nullopt;
    }

    // At most ten bytes; bits beyond the 64th are dropped. No byte at all is truncated input, a
    // varint cut off inside or running to an eleventh byte is malformed.
    static std::optional<Kind> readVarint(const uint8_t*& ptr, const uint8_t* end, uint64_t& value) {
        if (ptr == end) return Kind::truncatedInput;
        value = 0;
        for (int i = 0; i < 10; ++i) {
            if (ptr == end) return Kind::malformedInput;
            const uint8_t byte = *ptr++;
            value |= static_cast<uint64_t>(byte & 0x7F) << (7 * i);
            if (!(byte & 0x80)) return std::nullopt;
        }
        return Kind::malformedInput;
    }

    static std::optional<Kind> readLength(const uint8_t*& ptr, const uint8_t* end, const uint8_t*& value,
                                          uint64_t& length) {
        if (auto failure = readVarint(ptr, end, length)) return failure;
        if (length >= kLengthLimit) return Kind::malformedInput;
        if (length > static_cast<uint64_t>(end - ptr)) return Kind::truncatedInput;
        value = ptr;
        return std::nullopt;
    }

    static std::optional<Kind> skipBytes(const uint8_t*& ptr, const uint8_t* end, size_t count) {
        if (static_cast<size_t>(end - ptr) < count) return Kind::truncatedInput;
        ptr += count;
        return std::nullopt;
    }

    const WireFormatValidator::Options& options_;
};

}  // namespace

std::optional<BinaryCodingError::Kind> WireFormatValidator::check(std::string_view bytes,
                                                                   const Descriptor* descriptor, Options options) {
    const auto* begin = reinterpret_cast<const uint8_t*>(bytes.data());
    Walker walker(options);
    return walker.message(begin, begin + bytes.size(), descriptor, 1);
}

}  // namespace quillmoor

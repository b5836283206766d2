#include "protocol/WireFormatValidator.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/stubs/common.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

namespace quillmoor {

namespace {

using Kind = BinaryCodingError::Kind;
using google::protobuf::Descriptor;
using google::protobuf::FieldDescriptor;

constexpr uint64_t kLengthLimit = 2147483647;  // lengths from here on are refused outright
constexpr uint32_t kWireVarint = 0, kWireFixed64 = 1, kWireLengthDelimited = 2, kWireStartGroup = 3,
                   kWireEndGroup = 4, kWireFixed32 = 5;

// How the walk treats a length-delimited value of a known field.
enum class Content : uint8_t {
    absent,        // no field of that number
    opaque,        // bytes, or a scalar field in the wrong wire type (kept as an unknown field)
    text,          // a string: UTF-8 checked when asked
    message,       // an embedded message: walked one level deeper
    packedVarint,  // a packed run of varints
    packedFixed32,
    packedFixed64,
};

class FieldTable;

struct FieldInfo {
    Content content = Content::absent;
    const FieldTable* messageTable = nullptr;  // for embedded messages
};

const FieldTable& fieldTable(const Descriptor* descriptor);

FieldInfo infoOf(const FieldDescriptor* field) {
    switch (field->type()) {
        case FieldDescriptor::TYPE_MESSAGE:
            return {Content::message, &fieldTable(field->message_type())};
        case FieldDescriptor::TYPE_STRING:
            return {Content::text, nullptr};
        case FieldDescriptor::TYPE_BYTES:
        case FieldDescriptor::TYPE_GROUP:
            return {Content::opaque, nullptr};
        default:
            break;
    }
    if (!field->is_repeated()) return {Content::opaque, nullptr};
    switch (field->type()) {
        case FieldDescriptor::TYPE_FIXED32:
        case FieldDescriptor::TYPE_SFIXED32:
        case FieldDescriptor::TYPE_FLOAT:
            return {Content::packedFixed32, nullptr};
        case FieldDescriptor::TYPE_FIXED64:
        case FieldDescriptor::TYPE_SFIXED64:
        case FieldDescriptor::TYPE_DOUBLE:
            return {Content::packedFixed64, nullptr};
        default:
            return {Content::packedVarint, nullptr};
    }
}

// The fields of one message type that a length-delimited value can belong to, indexed by number,
// with the tables of embedded message types linked in, so the walk looks nothing up by name or
// hash. Numbers above the dense table fall back to the descriptor's own lookup.
class FieldTable {
  public:
    explicit FieldTable(const Descriptor* descriptor) : descriptor_(descriptor) {}

    // Filled after the table is registered, so that recursive message types find it.
    void fill() {
        int largest = 0;
        for (int i = 0; i < descriptor_->field_count(); ++i)
            largest = std::max(largest, descriptor_->field(i)->number());
        byNumber_.resize(static_cast<size_t>(std::min(largest, kDenseLimit) + 1));
        for (int i = 0; i < descriptor_->field_count(); ++i) {
            const FieldDescriptor* field = descriptor_->field(i);
            if (field->number() <= kDenseLimit)
                byNumber_[static_cast<size_t>(field->number())] = infoOf(field);
        }
    }

    FieldInfo find(uint32_t number) const {
        if (number < byNumber_.size()) return byNumber_[number];
        if (number <= static_cast<uint32_t>(kDenseLimit)) return {};
        const FieldDescriptor* field = descriptor_->FindFieldByNumber(static_cast<int>(number));
        return field ? infoOf(field) : FieldInfo{};
    }

  private:
    static constexpr int kDenseLimit = 4096;

    const Descriptor* descriptor_;
    std::vector<FieldInfo> byNumber_;
};

// Tables are built on first use per thread, so the walk takes no lock.
const FieldTable& fieldTable(const Descriptor* descriptor) {
    thread_local std::unordered_map<const Descriptor*, std::unique_ptr<FieldTable>> tables;
    if (auto it = tables.find(descriptor); it != tables.end()) return *it->second;
    auto* table = tables.emplace(descriptor, std::make_unique<FieldTable>(descriptor)).first->second.get();
    table->fill();
    return *table;
}

// Every step returns false after recording the first failure in `failure`.
class Walker {
  public:
    explicit Walker(const WireFormatValidator::Options& options) : options_(options) {}

    Kind failure = Kind::malformedInput;

    // One message spanning [ptr, end) at nesting `level`; the top message is level 1.
    bool message(const uint8_t* ptr, const uint8_t* end, const FieldTable* table, int level) {
        if (level > options_.depthLimit) return fail(Kind::depthExceeded);
        while (ptr < end) {
            uint32_t number = 0, wireType = 0;
            if (!readTag(ptr, end, number, wireType)) return false;
            FieldInfo field;
            if (wireType == kWireLengthDelimited && table) field = table->find(number);
            if (field.content != Content::absent) {
                const uint8_t* value = nullptr;
                uint64_t length = 0;
                if (!readLength(ptr, end, value, length)) return false;
                if (!knownValue(field, value, value + length, level)) return false;
                ptr = value + length;
                continue;
            }
            if (wireType == kWireEndGroup) return fail(Kind::malformedInput);  // no group is open here
            if (!skipValue(ptr, end, number, wireType, level)) return false;
        }
        return true;
    }

  private:
    bool fail(Kind kind) {
        failure = kind;
        return false;
    }

    bool knownValue(const FieldInfo& field, const uint8_t* ptr, const uint8_t* end, int level) {
        switch (field.content) {
            case Content::absent:
            case Content::opaque:
                return true;
            case Content::message:
                return message(ptr, end, field.messageTable, level + 1);
            case Content::text:
                if (options_.checkUTF8 &&
                    !google::protobuf::internal::IsStructurallyValidUTF8(reinterpret_cast<const char*>(ptr),
                                                                         static_cast<int>(end - ptr)))
                    return fail(Kind::invalidUTF8);
                return true;
            case Content::packedFixed32:
                return (end - ptr) % 4 == 0 || fail(Kind::malformedInput);
            case Content::packedFixed64:
                return (end - ptr) % 8 == 0 || fail(Kind::malformedInput);
            case Content::packedVarint:
                while (ptr < end) {
                    uint64_t ignored = 0;
                    if (!readVarint(ptr, end, ignored)) return fail(Kind::malformedInput);
                }
                return true;
        }
        return true;
    }

    // Skips one value whose tag has been read.
    bool skipValue(const uint8_t*& ptr, const uint8_t* end, uint32_t number, uint32_t wireType, int level) {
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
                if (!readLength(ptr, end, value, length)) return false;
                ptr = value + length;
                return true;
            }
            case kWireStartGroup:
                return skipGroup(ptr, end, number, level + 1);
            default:
                return fail(Kind::malformedInput);
        }
    }

    // A group, skipped whole up to the end-group tag of the same number; it takes one level.
    bool skipGroup(const uint8_t*& ptr, const uint8_t* end, uint32_t groupNumber, int level) {
        if (level > options_.depthLimit) return fail(Kind::depthExceeded);
        while (ptr < end) {
            uint32_t number = 0, wireType = 0;
            if (!readTag(ptr, end, number, wireType)) return false;
            if (wireType == kWireEndGroup) return number == groupNumber || fail(Kind::malformedInput);
            if (!skipValue(ptr, end, number, wireType, level)) return false;
        }
        return fail(Kind::truncatedInput);  // the end-group tag never came
    }

    // A tag takes at most five bytes and its fifth byte is at most 15; field number 0 and the wire
    // types 6 and 7 do not exist.
    bool readTag(const uint8_t*& ptr, const uint8_t* end, uint32_t& number, uint32_t& wireType) {
        uint32_t value = *ptr;
        if (value < 0x80) {
            ++ptr;
        } else {
            value = 0;
            for (int i = 0;; ++i) {
                if (ptr == end) return fail(Kind::malformedInput);
                const uint8_t byte = *ptr++;
                if (i == 4) {
                    if (byte > 15) return fail(Kind::malformedInput);
                    value |= static_cast<uint32_t>(byte) << 28;
                    break;
                }
                value |= static_cast<uint32_t>(byte & 0x7F) << (7 * i);
                if (!(byte & 0x80)) break;
            }
        }
        number = value >> 3;
        wireType = value & 7;
        return (number != 0 && wireType <= 5) || fail(Kind::malformedInput);
    }

    // At most ten bytes; bits beyond the 64th are dropped. No byte at all is truncated input, a
    // varint cut off inside or running to an eleventh byte is malformed.
    bool readVarint(const uint8_t*& ptr, const uint8_t* end, uint64_t& value) {
        if (ptr == end) return fail(Kind::truncatedInput);
        if (*ptr < 0x80) {
            value = *ptr++;
            return true;
        }
        value = 0;
        for (int i = 0; i < 10; ++i) {
            if (ptr == end) return fail(Kind::malformedInput);
            const uint8_t byte = *ptr++;
            value |= static_cast<uint64_t>(byte & 0x7F) << (7 * i);
            if (!(byte & 0x80)) return true;
        }
        return fail(Kind::malformedInput);
    }

    bool readLength(const uint8_t*& ptr, const uint8_t* end, const uint8_t*& value, uint64_t& length) {
        if (!readVarint(ptr, end, length)) return false;
        if (length >= kLengthLimit) return fail(Kind::malformedInput);
        if (length > static_cast<uint64_t>(end - ptr)) return fail(Kind::truncatedInput);
        value = ptr;
        return true;
    }

    bool skipBytes(const uint8_t*& ptr, const uint8_t* end, size_t count) {
        if (static_cast<size_t>(end - ptr) < count) return fail(Kind::truncatedInput);
        ptr += count;
        return true;
    }

    const WireFormatValidator::Options& options_;
};

}  // namespace

std::optional<BinaryCodingError::Kind> WireFormatValidator::check(std::string_view bytes,
                                                                  const Descriptor* descriptor,
                                                                  Options options) {
    const auto* begin = reinterpret_cast<const uint8_t*>(bytes.data());
    Walker walker(options);
    const FieldTable* table = descriptor ? &fieldTable(descriptor) : nullptr;
    if (walker.message(begin, begin + bytes.size(), table, 1)) return std::nullopt;
    return walker.failure;
}

}  // namespace quillmoor

#include "protocol/MessageEquality.h"

#include "foundation/Text.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>
#include <google/protobuf/unknown_field_set.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace quillmoor {

namespace {

using google::protobuf::Descriptor;
using google::protobuf::FieldDescriptor;
using google::protobuf::Message;
using google::protobuf::Reflection;

bool isASCII(const std::string& text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

bool textEqual(const std::string& a, const std::string& b) {
    if (a == b) return true;
    // ASCII text has no other canonically equivalent spelling.
    if (isASCII(a) && isASCII(b)) return false;
    return text::canonicallyEqual(a, b);
}

std::string unknownFieldBytes(const Message& message) {
    std::string bytes;
    message.GetReflection()->GetUnknownFields(message).SerializeToString(&bytes);
    return bytes;
}

bool unknownFieldsEqual(const Message& a, const Message& b) {
    const auto& ua = a.GetReflection()->GetUnknownFields(a);
    const auto& ub = b.GetReflection()->GetUnknownFields(b);
    if (ua.empty() && ub.empty()) return true;
    return unknownFieldBytes(a) == unknownFieldBytes(b);
}

bool singularEqual(const Message& a, const Message& b, const FieldDescriptor* field) {
    const Reflection* ra = a.GetReflection();
    const Reflection* rb = b.GetReflection();
    switch (field->cpp_type()) {
        case FieldDescriptor::CPPTYPE_INT32:
            return ra->GetInt32(a, field) == rb->GetInt32(b, field);
        case FieldDescriptor::CPPTYPE_INT64:
            return ra->GetInt64(a, field) == rb->GetInt64(b, field);
        case FieldDescriptor::CPPTYPE_UINT32:
            return ra->GetUInt32(a, field) == rb->GetUInt32(b, field);
        case FieldDescriptor::CPPTYPE_UINT64:
            return ra->GetUInt64(a, field) == rb->GetUInt64(b, field);
        case FieldDescriptor::CPPTYPE_DOUBLE:
            return ra->GetDouble(a, field) == rb->GetDouble(b, field);
        case FieldDescriptor::CPPTYPE_FLOAT:
            return ra->GetFloat(a, field) == rb->GetFloat(b, field);
        case FieldDescriptor::CPPTYPE_BOOL:
            return ra->GetBool(a, field) == rb->GetBool(b, field);
        case FieldDescriptor::CPPTYPE_ENUM:
            return ra->GetEnumValue(a, field) == rb->GetEnumValue(b, field);
        case FieldDescriptor::CPPTYPE_STRING: {
            std::string scratchA, scratchB;
            const std::string& sa = ra->GetStringReference(a, field, &scratchA);
            const std::string& sb = rb->GetStringReference(b, field, &scratchB);
            return field->type() == FieldDescriptor::TYPE_BYTES ? sa == sb : textEqual(sa, sb);
        }
        case FieldDescriptor::CPPTYPE_MESSAGE:
            return MessageEquality::equal(ra->GetMessage(a, field), rb->GetMessage(b, field));
    }
    return false;
}

bool repeatedElementEqual(const Message& a, int ia, const Message& b, int ib, const FieldDescriptor* field) {
    const Reflection* ra = a.GetReflection();
    const Reflection* rb = b.GetReflection();
    switch (field->cpp_type()) {
        case FieldDescriptor::CPPTYPE_INT32:
            return ra->GetRepeatedInt32(a, field, ia) == rb->GetRepeatedInt32(b, field, ib);
        case FieldDescriptor::CPPTYPE_INT64:
            return ra->GetRepeatedInt64(a, field, ia) == rb->GetRepeatedInt64(b, field, ib);
        case FieldDescriptor::CPPTYPE_UINT32:
            return ra->GetRepeatedUInt32(a, field, ia) == rb->GetRepeatedUInt32(b, field, ib);
        case FieldDescriptor::CPPTYPE_UINT64:
            return ra->GetRepeatedUInt64(a, field, ia) == rb->GetRepeatedUInt64(b, field, ib);
        case FieldDescriptor::CPPTYPE_DOUBLE:
            return ra->GetRepeatedDouble(a, field, ia) == rb->GetRepeatedDouble(b, field, ib);
        case FieldDescriptor::CPPTYPE_FLOAT:
            return ra->GetRepeatedFloat(a, field, ia) == rb->GetRepeatedFloat(b, field, ib);
        case FieldDescriptor::CPPTYPE_BOOL:
            return ra->GetRepeatedBool(a, field, ia) == rb->GetRepeatedBool(b, field, ib);
        case FieldDescriptor::CPPTYPE_ENUM:
            return ra->GetRepeatedEnumValue(a, field, ia) == rb->GetRepeatedEnumValue(b, field, ib);
        case FieldDescriptor::CPPTYPE_STRING: {
            std::string scratchA, scratchB;
            const std::string& sa = ra->GetRepeatedStringReference(a, field, ia, &scratchA);
            const std::string& sb = rb->GetRepeatedStringReference(b, field, ib, &scratchB);
            return field->type() == FieldDescriptor::TYPE_BYTES ? sa == sb : textEqual(sa, sb);
        }
        case FieldDescriptor::CPPTYPE_MESSAGE:
            return MessageEquality::equal(ra->GetRepeatedMessage(a, field, ia),
                                          rb->GetRepeatedMessage(b, field, ib));
    }
    return false;
}

// Map entries arrive in no particular order: every entry of `a` must find an entry of `b` with an
// equal key and an equal value.
bool mapEqual(const Message& a, const Message& b, const FieldDescriptor* field, int size) {
    const Reflection* ra = a.GetReflection();
    const Reflection* rb = b.GetReflection();
    const FieldDescriptor* keyField = field->message_type()->map_key();
    std::vector<bool> used(static_cast<size_t>(size), false);
    for (int i = 0; i < size; ++i) {
        const Message& entryA = ra->GetRepeatedMessage(a, field, i);
        bool found = false;
        for (int j = 0; j < size && !found; ++j) {
            if (used[static_cast<size_t>(j)]) continue;
            const Message& entryB = rb->GetRepeatedMessage(b, field, j);
            if (singularEqual(entryA, entryB, keyField)) {
                if (!MessageEquality::equal(entryA, entryB)) return false;
                used[static_cast<size_t>(j)] = true;
                found = true;
            }
        }
        if (!found) return false;
    }
    return true;
}

// Fields whose presence is tracked: embedded messages, one-of members and proto3 optional fields.
bool hasPresence(const FieldDescriptor* field) {
    return !field->is_repeated() && field->has_presence();
}

// --- hashing ---

void combine(std::size_t& seed, std::size_t value) {
    seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
}

std::size_t textHash(const std::string& text) {
    if (isASCII(text)) return std::hash<std::string>{}(text);
    return std::hash<std::string>{}(text::nfc(text));
}

template <class T>
std::size_t floatHash(T value) {
    return value == 0 ? std::hash<T>{}(T(0)) : std::hash<T>{}(value);
}

std::size_t singularHash(const Message& m, const FieldDescriptor* field, bool& isDefault) {
    const Reflection* r = m.GetReflection();
    switch (field->cpp_type()) {
        case FieldDescriptor::CPPTYPE_INT32: {
            auto v = r->GetInt32(m, field);
            isDefault = v == 0;
            return std::hash<int32_t>{}(v);
        }
        case FieldDescriptor::CPPTYPE_INT64: {
            auto v = r->GetInt64(m, field);
            isDefault = v == 0;
            return std::hash<int64_t>{}(v);
        }
        case FieldDescriptor::CPPTYPE_UINT32: {
            auto v = r->GetUInt32(m, field);
            isDefault = v == 0;
            return std::hash<uint32_t>{}(v);
        }
        case FieldDescriptor::CPPTYPE_UINT64: {
            auto v = r->GetUInt64(m, field);
            isDefault = v == 0;
            return std::hash<uint64_t>{}(v);
        }
        case FieldDescriptor::CPPTYPE_DOUBLE: {
            auto v = r->GetDouble(m, field);
            isDefault = v == 0;
            return floatHash(v);
        }
        case FieldDescriptor::CPPTYPE_FLOAT: {
            auto v = r->GetFloat(m, field);
            isDefault = v == 0;
            return floatHash(v);
        }
        case FieldDescriptor::CPPTYPE_BOOL: {
            auto v = r->GetBool(m, field);
            isDefault = !v;
            return std::hash<bool>{}(v);
        }
        case FieldDescriptor::CPPTYPE_ENUM: {
            auto v = r->GetEnumValue(m, field);
            isDefault = v == 0;
            return std::hash<int>{}(v);
        }
        case FieldDescriptor::CPPTYPE_STRING: {
            std::string scratch;
            const std::string& v = r->GetStringReference(m, field, &scratch);
            isDefault = v.empty();
            return field->type() == FieldDescriptor::TYPE_BYTES ? std::hash<std::string>{}(v) : textHash(v);
        }
        case FieldDescriptor::CPPTYPE_MESSAGE:
            isDefault = false;
            return MessageEquality::hash(r->GetMessage(m, field));
    }
    return 0;
}

std::size_t repeatedElementHash(const Message& m, const FieldDescriptor* field, int i) {
    const Reflection* r = m.GetReflection();
    switch (field->cpp_type()) {
        case FieldDescriptor::CPPTYPE_INT32:
            return std::hash<int32_t>{}(r->GetRepeatedInt32(m, field, i));
        case FieldDescriptor::CPPTYPE_INT64:
            return std::hash<int64_t>{}(r->GetRepeatedInt64(m, field, i));
        case FieldDescriptor::CPPTYPE_UINT32:
            return std::hash<uint32_t>{}(r->GetRepeatedUInt32(m, field, i));
        case FieldDescriptor::CPPTYPE_UINT64:
            return std::hash<uint64_t>{}(r->GetRepeatedUInt64(m, field, i));
        case FieldDescriptor::CPPTYPE_DOUBLE:
            return floatHash(r->GetRepeatedDouble(m, field, i));
        case FieldDescriptor::CPPTYPE_FLOAT:
            return floatHash(r->GetRepeatedFloat(m, field, i));
        case FieldDescriptor::CPPTYPE_BOOL:
            return std::hash<bool>{}(r->GetRepeatedBool(m, field, i));
        case FieldDescriptor::CPPTYPE_ENUM:
            return std::hash<int>{}(r->GetRepeatedEnumValue(m, field, i));
        case FieldDescriptor::CPPTYPE_STRING: {
            std::string scratch;
            const std::string& v = r->GetRepeatedStringReference(m, field, i, &scratch);
            return field->type() == FieldDescriptor::TYPE_BYTES ? std::hash<std::string>{}(v) : textHash(v);
        }
        case FieldDescriptor::CPPTYPE_MESSAGE:
            return MessageEquality::hash(r->GetRepeatedMessage(m, field, i));
    }
    return 0;
}

}  // namespace

bool MessageEquality::equal(const Message& a, const Message& b) {
    if (&a == &b) return true;
    const Descriptor* descriptor = a.GetDescriptor();
    if (descriptor != b.GetDescriptor()) return false;
    const Reflection* ra = a.GetReflection();
    const Reflection* rb = b.GetReflection();
    for (int i = 0; i < descriptor->field_count(); ++i) {
        const FieldDescriptor* field = descriptor->field(i);
        if (field->is_repeated()) {
            const int size = ra->FieldSize(a, field);
            if (size != rb->FieldSize(b, field)) return false;
            if (field->is_map()) {
                if (!mapEqual(a, b, field, size)) return false;
                continue;
            }
            for (int k = 0; k < size; ++k)
                if (!repeatedElementEqual(a, k, b, k, field)) return false;
            continue;
        }
        if (hasPresence(field)) {
            const bool hasA = ra->HasField(a, field);
            if (hasA != rb->HasField(b, field)) return false;
            if (!hasA) continue;
        }
        if (!singularEqual(a, b, field)) return false;
    }
    return unknownFieldsEqual(a, b);
}

std::size_t MessageEquality::hash(const Message& message) {
    const Descriptor* descriptor = message.GetDescriptor();
    const Reflection* r = message.GetReflection();
    std::size_t seed = std::hash<std::string>{}(descriptor->full_name());
    for (int i = 0; i < descriptor->field_count(); ++i) {
        const FieldDescriptor* field = descriptor->field(i);
        if (field->is_repeated()) {
            const int size = r->FieldSize(message, field);
            if (size == 0) continue;
            std::size_t fieldHash = std::hash<int>{}(field->number());
            if (field->is_map()) {
                std::size_t entries = 0;  // order-free: the entries' hashes are summed
                for (int k = 0; k < size; ++k) entries += repeatedElementHash(message, field, k);
                combine(fieldHash, entries);
            } else {
                for (int k = 0; k < size; ++k) combine(fieldHash, repeatedElementHash(message, field, k));
            }
            combine(seed, fieldHash);
            continue;
        }
        const bool present = hasPresence(field);
        if (present && !r->HasField(message, field)) continue;
        bool isDefault = false;
        const std::size_t valueHash = singularHash(message, field, isDefault);
        if (isDefault && !present) continue;
        std::size_t fieldHash = std::hash<int>{}(field->number());
        combine(fieldHash, valueHash);
        combine(seed, fieldHash);
    }
    const auto& unknown = r->GetUnknownFields(message);
    if (!unknown.empty()) combine(seed, std::hash<std::string>{}(unknownFieldBytes(message)));
    return seed;
}

}  // namespace quillmoor

#pragma once

// Test helpers for the message round-trip tables: fill every field of a message with a value that
// is not its zero value, encode it, decode it again and compare.

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>
#include <google/protobuf/reflection.h>
#include <google/protobuf/util/message_differencer.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace quillmoor::protocol_test {

namespace detail {

inline std::string textValue(const google::protobuf::FieldDescriptor* field, int element)
{
    // Non-ASCII text and the element index make every value distinct and catch lost bytes.
    return std::string(field->name()) + "-\xC3\xA9-" + std::to_string(element);
}

inline std::string bytesValue(const google::protobuf::FieldDescriptor* field, int element)
{
    std::string value("\x00\xFF\x80", 3);
    value += static_cast<char>(field->number() & 0x7F);
    value += static_cast<char>(element);
    return value;
}

inline int64_t integerValue(const google::protobuf::FieldDescriptor* field, int element)
{
    // Odd field numbers get negative values so that sign extension is exercised too.
    const int64_t magnitude = 1000 + field->number() * 10 + element;
    return (field->number() % 2 == 1) ? -magnitude : magnitude;
}

inline const google::protobuf::EnumValueDescriptor* enumValue(const google::protobuf::FieldDescriptor* field,
                                                              int element)
{
    const auto* type = field->enum_type();
    // The last declared value is never the zero value in our enumerations.
    return type->value(type->value_count() - 1 - (element % type->value_count()));
}

} // namespace detail

inline void fillEveryField(google::protobuf::Message& message, int depth = 0);

inline void fillField(google::protobuf::Message& message, const google::protobuf::FieldDescriptor* field, int depth)
{
    using google::protobuf::FieldDescriptor;
    const auto* reflection = message.GetReflection();
    if (field->is_repeated()) {
        for (int element = 0; element < 2; ++element) {
            switch (field->cpp_type()) {
            case FieldDescriptor::CPPTYPE_INT32:
                reflection->AddInt32(&message, field, static_cast<int32_t>(detail::integerValue(field, element)));
                break;
            case FieldDescriptor::CPPTYPE_INT64:
                reflection->AddInt64(&message, field, detail::integerValue(field, element) * (int64_t{1} << 32));
                break;
            case FieldDescriptor::CPPTYPE_UINT32:
                reflection->AddUInt32(&message, field, 70000u + static_cast<uint32_t>(field->number() + element));
                break;
            case FieldDescriptor::CPPTYPE_UINT64:
                reflection->AddUInt64(&message, field, (uint64_t{1} << 63) + static_cast<uint64_t>(field->number()));
                break;
            case FieldDescriptor::CPPTYPE_DOUBLE:
                reflection->AddDouble(&message, field, field->number() + 0.25 + element);
                break;
            case FieldDescriptor::CPPTYPE_FLOAT:
                reflection->AddFloat(&message, field, static_cast<float>(field->number()) + 0.5f + element);
                break;
            case FieldDescriptor::CPPTYPE_BOOL:
                reflection->AddBool(&message, field, element == 0);
                break;
            case FieldDescriptor::CPPTYPE_ENUM:
                reflection->AddEnum(&message, field, detail::enumValue(field, element));
                break;
            case FieldDescriptor::CPPTYPE_STRING:
                reflection->AddString(&message, field,
                                      field->type() == FieldDescriptor::TYPE_BYTES ? detail::bytesValue(field, element)
                                                                                   : detail::textValue(field, element));
                break;
            case FieldDescriptor::CPPTYPE_MESSAGE:
                fillEveryField(*reflection->AddMessage(&message, field), depth + 1);
                break;
            }
        }
        return;
    }
    switch (field->cpp_type()) {
    case FieldDescriptor::CPPTYPE_INT32:
        reflection->SetInt32(&message, field, static_cast<int32_t>(detail::integerValue(field, 0)));
        break;
    case FieldDescriptor::CPPTYPE_INT64:
        reflection->SetInt64(&message, field, detail::integerValue(field, 0) * (int64_t{1} << 32));
        break;
    case FieldDescriptor::CPPTYPE_UINT32:
        reflection->SetUInt32(&message, field, 70000u + static_cast<uint32_t>(field->number()));
        break;
    case FieldDescriptor::CPPTYPE_UINT64:
        reflection->SetUInt64(&message, field, (uint64_t{1} << 63) + static_cast<uint64_t>(field->number()));
        break;
    case FieldDescriptor::CPPTYPE_DOUBLE:
        reflection->SetDouble(&message, field, field->number() + 0.25);
        break;
    case FieldDescriptor::CPPTYPE_FLOAT:
        reflection->SetFloat(&message, field, static_cast<float>(field->number()) + 0.5f);
        break;
    case FieldDescriptor::CPPTYPE_BOOL:
        // A field with presence is set to false: "set, but false" must survive the round trip.
        reflection->SetBool(&message, field, !field->has_presence());
        break;
    case FieldDescriptor::CPPTYPE_ENUM:
        reflection->SetEnum(&message, field, detail::enumValue(field, 0));
        break;
    case FieldDescriptor::CPPTYPE_STRING:
        reflection->SetString(&message, field,
                              field->type() == FieldDescriptor::TYPE_BYTES ? detail::bytesValue(field, 0)
                                                                           : detail::textValue(field, 0));
        break;
    case FieldDescriptor::CPPTYPE_MESSAGE:
        fillEveryField(*reflection->MutableMessage(&message, field), depth + 1);
        break;
    }
}

// Sets every field of `message` (two elements per list, nested messages filled in turn). Of each
// one-of only the first member is set; the table tests set the other members themselves.
inline void fillEveryField(google::protobuf::Message& message, int depth)
{
    if (depth > 4) return;
    const auto* descriptor = message.GetDescriptor();
    for (int i = 0; i < descriptor->field_count(); ++i) {
        const auto* field = descriptor->field(i);
        const auto* oneof = field->real_containing_oneof();
        if (oneof != nullptr && oneof->field(0) != field) continue;
        fillField(message, field, depth);
    }
}

inline std::unique_ptr<google::protobuf::Message> filledCopy(const google::protobuf::Message& prototype)
{
    std::unique_ptr<google::protobuf::Message> message(prototype.New());
    fillEveryField(*message);
    return message;
}

// Number of fields that the filler leaves unset on purpose (the later members of each one-of).
inline size_t fieldsFilledByFiller(const google::protobuf::Descriptor* descriptor)
{
    size_t count = 0;
    for (int i = 0; i < descriptor->field_count(); ++i) {
        const auto* field = descriptor->field(i);
        const auto* oneof = field->real_containing_oneof();
        if (oneof == nullptr || oneof->field(0) == field) ++count;
    }
    return count;
}

// Encodes `original`, decodes the bytes into a fresh message of the same type and checks that the
// result equals the original, lost no field, and encodes to the same bytes again.
inline void expectRoundTrip(const google::protobuf::Message& original, size_t expectedSetFields)
{
    SCOPED_TRACE(original.GetTypeName());
    std::string bytes;
    ASSERT_TRUE(original.SerializeToString(&bytes));
    std::unique_ptr<google::protobuf::Message> decoded(original.New());
    ASSERT_TRUE(decoded->ParseFromString(bytes));

    std::vector<const google::protobuf::FieldDescriptor*> setFields;
    decoded->GetReflection()->ListFields(*decoded, &setFields);
    EXPECT_EQ(setFields.size(), expectedSetFields);
    EXPECT_TRUE(google::protobuf::util::MessageDifferencer::Equals(original, *decoded));

    std::string again;
    ASSERT_TRUE(decoded->SerializeToString(&again));
    EXPECT_EQ(again, bytes);
}

// The round-trip table: every message type given is filled in full and must come back unchanged.
inline void expectFilledRoundTrips(const std::vector<const google::protobuf::Message*>& prototypes)
{
    for (const auto* prototype : prototypes) {
        auto filled = filledCopy(*prototype);
        expectRoundTrip(*filled, fieldsFilledByFiller(prototype->GetDescriptor()));
    }
}

// Messages without fields keep whatever arrives in them as unknown fields and write it back as it
// came: a varint, a fixed64, a length-delimited and a fixed32 field of numbers unknown to them.
inline void expectUnknownFieldsKept(const std::vector<const google::protobuf::Message*>& prototypes)
{
    const std::string wire("\x08\x96\x01"                         // field 1 varint 150
                           "\x19\x01\x02\x03\x04\x05\x06\x07\x08" // field 3 fixed64
                           "\xBA\x3E\x02hi"                       // field 999 length-delimited
                           "\x25\xFF\xFF\xFF\xFF",                // field 4 fixed32
                           22);
    for (const auto* prototype : prototypes) {
        SCOPED_TRACE(prototype->GetTypeName());
        std::unique_ptr<google::protobuf::Message> message(prototype->New());
        ASSERT_TRUE(message->ParseFromString(wire));
        EXPECT_EQ(message->SerializeAsString(), wire);
        EXPECT_EQ(message->ByteSizeLong(), wire.size());
    }
}

// Hex text of bytes, for readable failure output in wire-format tables.
inline std::string hex(const std::string& bytes)
{
    static const char* digits = "0123456789ABCDEF";
    std::string text;
    for (unsigned char byte : bytes) {
        if (!text.empty()) text += ' ';
        text += digits[byte >> 4];
        text += digits[byte & 0x0F];
    }
    return text;
}

} // namespace quillmoor::protocol_test

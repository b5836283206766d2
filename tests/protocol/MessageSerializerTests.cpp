#include "protocol/MessageSerializer.h"
#include "protocol/MessageText.h"
#include "protocol/WireFormatValidator.h"

#include "EnvelopeTestBytes.h"
#include "MessageFilling.h"

#include <google/protobuf/struct.pb.h>
#include <gtest/gtest.h>

#include <functional>
#include <optional>

namespace quillmoor {
namespace {

using envelope_test::bytes;
using envelope_test::hexOf;
using envelope_test::lengthDelimited;
using envelope_test::tag;
using envelope_test::varint;
using Case = MessageEnvelope::MessageCase;
using Failure = BinaryCodingError::Kind;

const MessageSerializer serializer;

std::optional<Failure> decodeFailure(const std::string& input) {
    try {
        serializer.deserialize(input);
        return std::nullopt;
    } catch (const MessageSerializerError& error) {
        EXPECT_EQ(error.kind(), MessageSerializerError::Kind::decodingFailed);
        return error.underlying().kind();
    }
}

MessageEnvelope decoded(const std::string& input) {
    return serializer.deserialize(input);
}

TEST(MessageSerializer, EncodesTheCanonicalBytes) {
    auto build = [](std::function<void(MessageEnvelope&)> fill) {
        MessageEnvelope e;
        fill(e);
        return e;
    };
    const struct {
        const char* label;
        MessageEnvelope envelope;
        std::string expected;
    } cases[] = {
        {"default envelope", MessageEnvelope(), ""},
        {"worked example", build([](MessageEnvelope& e) {
             e.setRequestID("abc");
             e.setMessageType(pb::MESSAGE_TYPE_CONTROL_REQUEST);
             e.setLoginRequest({});
         }),
         "0A 03 61 62 63 10 01 52 00"},
        {"empty case, one-byte tag", build([](MessageEnvelope& e) { e.setLoginRequest({}); }), "52 00"},
        {"empty case, field 16", build([](MessageEnvelope& e) { e.setThumbnailRequest({}); }), "82 01 00"},
        {"empty case, field 330", build([](MessageEnvelope& e) { e.setUpdateYoutubeCollectionResponse({}); }),
         "D2 14 00"},
        {"unrecognized type 7",
         build([](MessageEnvelope& e) { e.setMessageType(static_cast<pb::MessageType>(7)); }), "10 07"},
        {"unrecognized type 0",
         build([](MessageEnvelope& e) { e.setMessageType(static_cast<pb::MessageType>(0)); }), ""},
        {"unrecognized type -1",
         build([](MessageEnvelope& e) { e.setMessageType(static_cast<pb::MessageType>(-1)); }),
         "10 FF FF FF FF FF FF FF FF FF 01"},
        {"error code -5", build([](MessageEnvelope& e) { e.setErrorCode(-5); }),
         "38 FB FF FF FF FF FF FF FF FF 01"},
        {"error code 0", build([](MessageEnvelope& e) { e.setErrorCode(0); }), ""},
        {"end of file", build([](MessageEnvelope& e) { e.setIsEof(true); }), "18 01"},
        {"not end of file", build([](MessageEnvelope& e) { e.setIsEof(false); }), ""},
        {"length counts UTF-8 bytes",
         build([](MessageEnvelope& e) { e.setCorrelationID("\xC3\xA9t\xC3\xA9"); }), "2A 05 C3 A9 74 C3 A9"},
        {"error message", build([](MessageEnvelope& e) { e.setErrorMessage("x"); }), "32 01 78"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(hexOf(serializer.serialize(c.envelope)), hexOf(bytes(c.expected)));
    }

    // A 128-byte value takes a two-byte length prefix.
    MessageEnvelope large;
    large.setPayload(std::string(128, 'p'));
    EXPECT_EQ(serializer.serialize(large), bytes("22 80 01") + std::string(128, 'p'));
}

TEST(MessageSerializer, DecodesHeaderFieldsAndPayloadCasesByTheMergeRules) {
    EXPECT_EQ(decoded(""), MessageEnvelope());
    EXPECT_TRUE(decoded("").usesSharedDefaultStorage());

    const std::string password = lengthDelimited(10, lengthDelimited(1, "pw"));
    const std::string deviceName = lengthDelimited(10, lengthDelimited(2, "tv"));
    const std::string response = lengthDelimited(11, lengthDelimited(3, "server"));

    auto merged = decoded(password + deviceName);
    EXPECT_EQ(merged.loginRequest().password(), "pw");
    EXPECT_EQ(merged.loginRequest().device_name(), "tv");

    auto replaced = decoded(password + response);
    EXPECT_EQ(replaced.messageCase(), Case::kLoginResponse);
    EXPECT_EQ(replaced.loginResponse().server_name(), "server");

    auto last = decoded(response + password + lengthDelimited(11, lengthDelimited(9, "host")));
    EXPECT_EQ(last.loginResponse().server_name(), "");
    EXPECT_EQ(last.loginResponse().remote_hostname(), "host");

    EXPECT_EQ(decoded(bytes("52 00")).messageCase(), Case::kLoginRequest);
    EXPECT_EQ(decoded(password + bytes("52 00")).loginRequest().password(), "pw");

    EXPECT_EQ(decoded(bytes("0A 01 61 0A 01 62")).requestID(), "b");
    EXPECT_EQ(decoded(bytes("22 01 61 22 01 62")).payload(), "b");
    EXPECT_TRUE(decoded(bytes("18 02")).isEof());
    EXPECT_FALSE(decoded(bytes("18 01 18 00")).isEof());
    EXPECT_EQ(decoded(tag(7, 0) + varint(4294967297ULL)).errorCode(), 1);
    EXPECT_EQ(decoded(tag(7, 0) + varint(~0ULL)).errorCode(), -1);
    EXPECT_EQ(static_cast<int>(decoded(bytes("10 09")).messageType()), 9);
    EXPECT_EQ(decoded(tag(2, 0) + varint(4294967298ULL)).messageType(), pb::MESSAGE_TYPE_CONTROL_RESPONSE);
    EXPECT_EQ(static_cast<int>(decoded(tag(2, 0) + varint(~0ULL)).messageType()), -1);

    // A message type the server does not know survives a round trip as the same number.
    EXPECT_EQ(serializer.serialize(decoded(bytes("10 07"))), bytes("10 07"));
    EXPECT_EQ(serializer.serialize(decoded(tag(2, 0) + varint(~0ULL))),
              bytes("10 FF FF FF FF FF FF FF FF FF 01"));
}

TEST(MessageSerializer, KeepsUnknownFieldsAndWritesThemBackAfterThePayload) {
    const std::string unknown =
        tag(8, 0) + varint(1) + lengthDelimited(208, "r") + tag(331, 5) + bytes("01 02 03 04");
    const std::string input = unknown + bytes("0A 01 61") + lengthDelimited(10, lengthDelimited(1, "pw"));
    const MessageEnvelope envelope = decoded(input);
    EXPECT_EQ(envelope.requestID(), "a");
    EXPECT_EQ(envelope.loginRequest().password(), "pw");
    EXPECT_EQ(hexOf(serializer.serialize(envelope)),
              hexOf(bytes("0A 01 61") + lengthDelimited(10, lengthDelimited(1, "pw")) + unknown));

    // A known number in the wrong wire type is an unknown field too.
    const MessageEnvelope wrongType = decoded(bytes("08 05 50 01"));
    EXPECT_EQ(wrongType.requestID(), "");
    EXPECT_EQ(wrongType.messageCase(), Case::MESSAGE_NOT_SET);
    EXPECT_EQ(serializer.serialize(wrongType), bytes("08 05 50 01"));
    EXPECT_EQ(
        decoded(lengthDelimited(10, lengthDelimited(1, "pw")) + bytes("50 01")).loginRequest().password(),
        "pw");

    // A group is skipped whole, nested groups included, and kept as one unknown field.
    const std::string group = tag(9, 3) + tag(1, 0) + varint(5) + tag(2, 3) + tag(2, 4) + tag(9, 4);
    EXPECT_EQ(serializer.serialize(decoded(group)), group);
    EXPECT_EQ(decodeFailure(tag(9, 3) + tag(1, 0) + varint(5)), Failure::truncatedInput);

    // Unknown fields inside a payload survive as well.
    const std::string inner = lengthDelimited(10, lengthDelimited(1, "pw") + tag(99, 0) + varint(3));
    EXPECT_EQ(serializer.serialize(decoded(inner)), inner);
}

TEST(MessageSerializer, RewritesDecodedInputInCanonicalForm) {
    const std::string input =
        bytes("18 00") + lengthDelimited(10, "") + bytes("10 01 0A 01 61 0A 01 62 38 00");
    EXPECT_EQ(hexOf(serializer.serialize(decoded(input))), hexOf(bytes("0A 01 62 10 01 52 00")));
}

std::string groups(int count) {
    std::string out;
    for (int i = 0; i < count; ++i) out += tag(9, 3);
    for (int i = 0; i < count; ++i) out += tag(9, 4);
    return out;
}

TEST(MessageSerializer, ReportsEachKindOfDecodingFailure) {
    const std::string password = lengthDelimited(1, "pw");
    const struct {
        const char* label;
        std::string input;
        std::optional<Failure> expected;
    } cases[] = {
        {"field number 0", bytes("00 01"), Failure::malformedInput},
        {"wire type 6", bytes("0E"), Failure::malformedInput},
        {"wire type 7", bytes("0F"), Failure::malformedInput},
        {"end group at the top", bytes("0C"), Failure::malformedInput},
        {"end group of another group", tag(9, 3) + tag(8, 4), Failure::malformedInput},
        {"tag cut off", bytes("82"), Failure::malformedInput},
        {"fifth tag byte 15", bytes("F8 FF FF FF 0F 00"), std::nullopt},
        {"fifth tag byte above 15", bytes("F8 FF FF FF 1F 00"), Failure::malformedInput},
        {"varint missing", bytes("18"), Failure::truncatedInput},
        {"varint cut off", bytes("18 80"), Failure::malformedInput},
        {"ten-byte varint", bytes("18 FF FF FF FF FF FF FF FF FF 7F"), std::nullopt},
        {"eleven-byte varint", bytes("18 FF FF FF FF FF FF FF FF FF FF 01"), Failure::malformedInput},
        {"length past the end", bytes("0A 05 61 62"), Failure::truncatedInput},
        {"length 2^31-1", bytes("22 FF FF FF FF 07"), Failure::malformedInput},
        {"fixed64 cut off", bytes("41 01 02 03"), Failure::truncatedInput},
        {"fixed32 cut off", bytes("45 01 02"), Failure::truncatedInput},
        {"payload past the end keeps nothing", bytes("0A 01 61 52 09 0A 01"), Failure::truncatedInput},
        {"invalid UTF-8 in requestID", bytes("0A 02 C3 28"), Failure::invalidUTF8},
        {"surrogate in requestID", bytes("0A 03 ED A0 80"), Failure::invalidUTF8},
        {"overlong form in correlationID", bytes("2A 02 C0 80"), Failure::invalidUTF8},
        {"invalid UTF-8 inside a payload", lengthDelimited(10, bytes("0A 01 FF")), Failure::invalidUTF8},
        {"invalid bytes in a bytes field", bytes("22 01 FF"), std::nullopt},
        {"99 nested groups (level 100)", groups(99), std::nullopt},
        {"100 nested groups (level 101)", groups(100), Failure::depthExceeded},
        {"98 groups inside a payload (level 100)", lengthDelimited(10, groups(98)), std::nullopt},
        {"99 groups inside a payload (level 101)", lengthDelimited(10, groups(99)), Failure::depthExceeded},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(decodeFailure(c.input), c.expected);
    }
}

// Nesting through real message fields counts one level per message, the top message being level 1.
TEST(MessageSerializer, DepthIsCountedFromTheTopMessage) {
    auto nested = [](int levels) {  // ListValue -> Value -> ListValue ...: one message per level
        google::protobuf::ListValue top;
        google::protobuf::ListValue* list = &top;
        for (int level = 1; level + 2 <= levels; level += 2) list = list->add_values()->mutable_list_value();
        return top.SerializeAsString();
    };
    const auto* descriptor = google::protobuf::ListValue::descriptor();
    EXPECT_EQ(WireFormatValidator::check(nested(99), descriptor), std::nullopt);
    EXPECT_EQ(WireFormatValidator::check(nested(101), descriptor), Failure::depthExceeded);
    EXPECT_EQ(WireFormatValidator::check(nested(101), descriptor, {.checkUTF8 = true, .depthLimit = 101}),
              std::nullopt);
}

TEST(MessageSerializer, RoundTripsEveryPayloadCase) {
    const auto* oneof = pb::MessageEnvelope::descriptor()->FindOneofByName("message");
    ASSERT_NE(oneof, nullptr);
    ASSERT_EQ(oneof->field_count(), 264);
    for (int i = 0; i < oneof->field_count(); ++i) {
        const auto* field = oneof->field(i);
        SCOPED_TRACE(field->name());
        MessageEnvelope envelope;
        envelope.setRequestID("req");
        envelope.setMessageType(pb::MESSAGE_TYPE_CONTROL_RESPONSE);
        envelope.modifyProto([&](pb::MessageEnvelope& m) {
            protocol_test::fillEveryField(*m.GetReflection()->MutableMessage(&m, field));
        });
        const MessageEnvelope back = serializer.deserialize(serializer.serialize(envelope));
        EXPECT_EQ(static_cast<int>(back.messageCase()), field->number());
        EXPECT_EQ(back, envelope);
        EXPECT_EQ(back.hashValue(), envelope.hashValue());
    }
}

TEST(MessageSerializer, EncodingLimitAndRuntimeSilence) {
    EXPECT_FALSE(MessageSerializer::exceedsEncodingLimit(2147483646));
    EXPECT_TRUE(MessageSerializer::exceedsEncodingLimit(2147483647));

    // The runtime would log about invalid UTF-8; nothing may reach standard error.
    testing::internal::CaptureStderr();
    EXPECT_EQ(decodeFailure(lengthDelimited(10, bytes("0A 01 FF"))), Failure::invalidUTF8);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(MessageText, MakesOutsideTextValidUTF8) {
    EXPECT_EQ(MessageText::fromExternal("caf\xC3\xA9"), "caf\xC3\xA9");
    EXPECT_EQ(MessageText::fromExternal("a\xFF"
                                        "b"),
              "a\xEF\xBF\xBD"
              "b");
    // The result is accepted by the receiving side.
    MessageEnvelope envelope;
    envelope.setRequestID(MessageText::fromExternal("\xC0\x80name"));
    EXPECT_EQ(serializer.deserialize(serializer.serialize(envelope)), envelope);
}

}  // namespace
}  // namespace quillmoor

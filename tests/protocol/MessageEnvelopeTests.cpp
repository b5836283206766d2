#include "protocol/MessageEnvelope.h"
#include "protocol/MessageEquality.h"
#include "protocol/MessageSerializer.h"
#include "protocol/RouterErrorCode.h"

#include "EnvelopeTestBytes.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

namespace quillmoor {
namespace {

using envelope_test::bytes;
using Case = MessageEnvelope::MessageCase;

TEST(MessageEnvelope, DefaultEnvelopeHoldsDefaultsAndSharesTheDefaultStorage) {
    const MessageEnvelope envelope;
    EXPECT_TRUE(envelope.usesSharedDefaultStorage());
    EXPECT_EQ(envelope.requestID(), "");
    EXPECT_EQ(envelope.messageType(), pb::MESSAGE_TYPE_UNSPECIFIED);
    EXPECT_FALSE(envelope.isEof());
    EXPECT_EQ(envelope.payload(), "");
    EXPECT_EQ(envelope.correlationID(), "");
    EXPECT_EQ(envelope.errorMessage(), "");
    EXPECT_EQ(envelope.errorCode(), RouterErrorCode::none);
    EXPECT_EQ(envelope.messageCase(), Case::MESSAGE_NOT_SET);

    // Reading a case that is not held gives its default and changes nothing.
    EXPECT_EQ(envelope.loginRequest().ByteSizeLong(), 0u);
    EXPECT_EQ(&envelope.loginResponse(), &pb::LoginResponse::default_instance());
    EXPECT_EQ(&envelope.loginResponse(), &envelope.get<pb::LoginResponse>());
    EXPECT_EQ(envelope.messageCase(), Case::MESSAGE_NOT_SET);
    EXPECT_TRUE(envelope.usesSharedDefaultStorage());
}

TEST(MessageEnvelope, WritingANewEnvelopeNeverChangesTheSharedDefault) {
    MessageEnvelope first;
    first.setRequestID("abc");
    first.setIsEof(true);
    first.modifyLoginRequest([](pb::LoginRequest& r) { r.set_password("pw"); });
    EXPECT_FALSE(first.usesSharedDefaultStorage());

    const MessageEnvelope later;
    EXPECT_EQ(later.requestID(), "");
    EXPECT_FALSE(later.isEof());
    EXPECT_EQ(later.messageCase(), Case::MESSAGE_NOT_SET);
    EXPECT_EQ(later, MessageEnvelope());
}

// Each change made to a copy must stay invisible to the envelope it was copied from.
TEST(MessageEnvelope, ChangingACopyLeavesTheOriginalAndItsStorageUnchanged) {
    MessageEnvelope original;
    original.setRequestID("req");
    original.setMessageType(pb::MESSAGE_TYPE_CONTROL_REQUEST);
    original.setCorrelationID("corr");
    original.modifyLoginRequest([](pb::LoginRequest& r) { r.set_device_name("tv"); });
    const MessageEnvelope snapshot(original.proto());

    const std::vector<std::pair<const char*, std::function<void(MessageEnvelope&)>>> changes = {
        {"requestID", [](MessageEnvelope& e) { e.setRequestID("other"); }},
        {"modifyRequestID", [](MessageEnvelope& e) { e.modifyRequestID([](std::string& s) { s += "!"; }); }},
        {"messageType", [](MessageEnvelope& e) { e.setMessageType(pb::MESSAGE_TYPE_HEARTBEAT); }},
        {"isEof", [](MessageEnvelope& e) { e.setIsEof(true); }},
        {"modifyIsEof", [](MessageEnvelope& e) { e.modifyIsEof([](bool& v) { v = !v; }); }},
        {"modifyErrorCode", [](MessageEnvelope& e) { e.modifyErrorCode([](int32_t& v) { v += 2; }); }},
        {"modifyMessageType",
         [](MessageEnvelope& e) {
             e.modifyMessageType([](pb::MessageType& v) { v = pb::MESSAGE_TYPE_STREAM_DATA; });
         }},
        {"payload", [](MessageEnvelope& e) { e.setPayload("x"); }},
        {"correlationID", [](MessageEnvelope& e) { e.setCorrelationID(""); }},
        {"errorMessage", [](MessageEnvelope& e) { e.setErrorMessage("failed"); }},
        {"errorCode", [](MessageEnvelope& e) { e.setErrorCode(RouterErrorCode::handlerFailed); }},
        {"clearMessage", [](MessageEnvelope& e) { e.clearMessage(); }},
        {"case setter", [](MessageEnvelope& e) { e.setLoginResponse(pb::LoginResponse()); }},
        {"same case in place",
         [](MessageEnvelope& e) {
             e.modifyLoginRequest([](pb::LoginRequest& r) { r.set_device_name("phone"); });
         }},
        {"generic set", [](MessageEnvelope& e) { e.set(pb::GetCamerasRequest()); }},
        {"whole message",
         [](MessageEnvelope& e) { e.modifyProto([](pb::MessageEnvelope& m) { m.Clear(); }); }},
    };
    for (const auto& [label, change] : changes) {
        SCOPED_TRACE(label);
        MessageEnvelope copy = original;
        EXPECT_TRUE(copy.sharesStorageWith(original));
        change(copy);
        EXPECT_FALSE(copy.sharesStorageWith(original));
        EXPECT_NE(copy, original);
        EXPECT_EQ(original, snapshot);
        EXPECT_EQ(original.loginRequest().device_name(), "tv");
    }
}

TEST(MessageEnvelope, SoleHolderIsChangedInPlaceAndMovedFromEnvelopeIsDefault) {
    MessageEnvelope envelope;
    envelope.setRequestID("a");
    const pb::MessageEnvelope* box = &envelope.proto();
    envelope.setRequestID("b");
    envelope.setLoginRequest(pb::LoginRequest());
    EXPECT_EQ(&envelope.proto(), box);

    MessageEnvelope moved = std::move(envelope);
    EXPECT_EQ(moved.requestID(), "b");
    EXPECT_TRUE(envelope.usesSharedDefaultStorage());  // NOLINT(bugprone-use-after-move): defined state
    EXPECT_EQ(envelope, MessageEnvelope());
}

TEST(MessageEnvelope, WritingACaseReplacesWhateverCaseWasHeld) {
    MessageEnvelope envelope;
    pb::LoginRequest request;
    request.set_password("pw");
    envelope.setLoginRequest(request);

    // Reading another case changes nothing.
    EXPECT_EQ(envelope.pausePlaybackRequest().ByteSizeLong(), 0u);
    EXPECT_EQ(envelope.messageCase(), Case::kLoginRequest);
    EXPECT_EQ(envelope.loginRequest().password(), "pw");

    envelope.setLoginResponse(pb::LoginResponse());
    EXPECT_EQ(envelope.messageCase(), Case::kLoginResponse);
    EXPECT_EQ(envelope.loginRequest().password(), "");

    // An in-place change of another case starts from that case's default.
    envelope.modifyStartPlaybackRequest([](pb::StartPlaybackRequest& r) { r.set_path("/movies/a.mkv"); });
    EXPECT_EQ(envelope.messageCase(), Case::kStartPlaybackRequest);
    pb::StartPlaybackRequest expected;
    expected.set_path("/movies/a.mkv");
    EXPECT_EQ(envelope.startPlaybackRequest().SerializeAsString(), expected.SerializeAsString());

    // An in-place change that changes nothing still selects its case, with an empty payload.
    MessageEnvelope fresh;
    fresh.modifyGetCamerasRequest([](pb::GetCamerasRequest&) {});
    EXPECT_EQ(fresh.messageCase(), Case::kGetCamerasRequest);
    EXPECT_NE(fresh, MessageEnvelope());
    EXPECT_EQ(MessageSerializer().serialize(fresh), bytes("F2 13 00"));

    envelope.clearMessage();
    EXPECT_EQ(envelope.messageCase(), Case::MESSAGE_NOT_SET);
    EXPECT_EQ(envelope.startPlaybackRequest().path(), "");
}

TEST(MessageEnvelope, InPlaceChangeThatThrowsKeepsTheCaseAsItStood) {
    MessageEnvelope envelope;
    envelope.setLoginRequest(pb::LoginRequest());
    EXPECT_THROW(envelope.modifyLyricsRequest([](pb::LyricsRequest& r) {
        r.set_title("Song");
        throw std::runtime_error("stop");
    }),
                 std::runtime_error);
    EXPECT_EQ(envelope.messageCase(), Case::kLyricsRequest);
    EXPECT_EQ(envelope.lyricsRequest().title(), "Song");

    EXPECT_THROW(envelope.modifyErrorCode([](int32_t& code) {
        code = 7;
        throw std::runtime_error("stop");
    }),
                 std::runtime_error);
    EXPECT_EQ(envelope.errorCode(), 7);
}

TEST(MessageEnvelope, MessageTypeKeepsEveryNumber) {
    const auto& all = MessageEnvelope::allMessageTypes();
    ASSERT_EQ(all.size(), 6u);
    EXPECT_EQ(all.front(), pb::MESSAGE_TYPE_UNSPECIFIED);
    EXPECT_EQ(all.back(), pb::MESSAGE_TYPE_HEARTBEAT);
    for (int number : {3, 5, 6, -1, 9}) {
        MessageEnvelope envelope;
        envelope.setMessageType(static_cast<pb::MessageType>(number));
        EXPECT_EQ(static_cast<int>(envelope.messageType()), number);
        EXPECT_EQ(pb::MessageType_IsValid(number), number >= 0 && number <= 5);
    }
}

TEST(MessageEnvelope, PayloadCaseTagsFollowFieldNumberOrder) {
    EXPECT_EQ(MessageEnvelope::payloadFieldNumbers().size(), 264u);
    const std::vector<std::pair<int, int>> tags = {{10, 0},    {17, 7},    {20, 8},    {261, 195},
                                                   {325, 259}, {327, 260}, {330, 263}, {18, -1},
                                                   {208, -1},  {326, -1},  {331, -1}};
    for (const auto& [number, expectedTag] : tags)
        EXPECT_EQ(MessageEnvelope::payloadCaseTag(number), expectedTag) << number;
    EXPECT_EQ(PayloadCase<pb::ClearSearchHistoryRequest>::fieldNumber, 324);
    MessageEnvelope envelope;
    envelope.setClearSearchHistoryRequest_p(pb::ClearSearchHistoryRequest());
    EXPECT_EQ(static_cast<int>(envelope.messageCase()), 324);
}

MessageEnvelope withUnknown(const std::string& unknownBytes) {
    MessageEnvelope envelope;
    envelope.setRequestID("r");
    envelope.modifyProto([&](pb::MessageEnvelope& m) { m.MergeFromString(unknownBytes); });
    return envelope;
}

TEST(MessageEnvelope, Equality) {
    MessageEnvelope explicitDefaults;
    explicitDefaults.setRequestID("");
    explicitDefaults.setMessageType(pb::MESSAGE_TYPE_UNSPECIFIED);
    explicitDefaults.setIsEof(false);
    explicitDefaults.setErrorCode(0);

    auto typed = [](int number) {
        MessageEnvelope e;
        e.setMessageType(static_cast<pb::MessageType>(number));
        return e;
    };
    auto pause = [] {
        MessageEnvelope e;
        e.setPausePlaybackRequest({});
        return e;
    };
    auto resume = [] {
        MessageEnvelope e;
        e.setResumePlaybackRequest({});
        return e;
    };
    auto loginWithUnknown = [](const std::string& unknown) {
        MessageEnvelope e;
        pb::LoginRequest r;
        r.MergeFromString(unknown);  // field 8 is not a LoginRequest field
        e.setLoginRequest(r);
        return e;
    };
    auto requestID = [](std::string id) {
        MessageEnvelope e;
        e.setRequestID(std::move(id));
        return e;
    };
    auto offset = [](double seconds) {
        MessageEnvelope e;
        e.modifyStartPlaybackRequest([&](pb::StartPlaybackRequest& r) { r.set_offset_seconds(seconds); });
        return e;
    };

    auto capabilities = [](bool present) {
        MessageEnvelope e;
        e.modifyStartPlaybackRequest([&](pb::StartPlaybackRequest& r) {
            if (present) r.mutable_client_capabilities();
        });
        return e;
    };
    auto remember = [](std::optional<bool> value) {
        MessageEnvelope e;
        e.modifyChooseProfileRequest([&](pb::ChooseProfileRequest& r) {
            if (value) r.set_remember_on_device(*value);
        });
        return e;
    };

    const struct {
        const char* label;
        MessageEnvelope a, b;
        bool equal;
    } cases[] = {
        {"two defaults", MessageEnvelope(), MessageEnvelope(), true},
        {"explicit defaults", MessageEnvelope(), explicitDefaults, true},
        {"unknown fields differ", withUnknown(bytes("40 01")), withUnknown(bytes("40 02")), false},
        {"unknown fields reordered", withUnknown(bytes("40 01 48 01")), withUnknown(bytes("48 01 40 01")),
         false},
        {"same unknown fields", withUnknown(bytes("40 01 48 01")), withUnknown(bytes("40 01 48 01")), true},
        {"unrecognized 9 vs control request", typed(9), typed(1), false},
        {"unrecognized 9 vs 9", typed(9), typed(9), true},
        {"no case vs a case", MessageEnvelope(), pause(), false},
        {"pause vs resume, both empty", pause(), resume(), false},
        {"payload unknown fields differ", loginWithUnknown(bytes("40 01")), loginWithUnknown(bytes("40 02")),
         false},
        {"precomposed vs combining accent", requestID("caf\xC3\xA9"), requestID("cafe\xCC\x81"), true},
        {"different text", requestID("cafe"), requestID("caf\xC3\xA9"), false},
        {"zero vs negative zero in a payload", offset(0.0), offset(-0.0), true},
        {"different numbers in a payload", offset(1.0), offset(2.0), false},
        {"absent vs empty sub-message", capabilities(false), capabilities(true), false},
        {"unset vs false optional field", remember(std::nullopt), remember(false), false},
        {"false vs false optional field", remember(false), remember(false), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(c.a == c.b, c.equal);
        EXPECT_EQ(c.b == c.a, c.equal);
        if (c.equal) {
            EXPECT_EQ(c.a.hashValue(), c.b.hashValue());
        }
    }
}

TEST(MessageEnvelope, IsNeverEqualToAnotherMessageType) {
    MessageEnvelope envelope;
    EXPECT_FALSE(MessageEquality::equal(envelope.proto(), pb::LoginRequest()));
    EXPECT_TRUE(MessageEquality::equal(envelope.proto(), pb::MessageEnvelope()));
}

// Copies handed to other threads keep their values while the original is changed.
TEST(MessageEnvelope, CopiesOnOtherThreadsAreUnaffectedByWrites) {
    MessageEnvelope original;
    original.setRequestID("start");
    original.modifyVideoFrameBatch([](pb::VideoFrameBatch& b) { b.add_frames()->set_sequence_number(1); });
    std::vector<std::thread> readers;
    std::vector<int> mismatches(4, 0);
    for (int t = 0; t < 4; ++t) {
        readers.emplace_back([copy = original, &mismatch = mismatches[static_cast<size_t>(t)]]() mutable {
            for (int i = 0; i < 2000; ++i) {
                MessageEnvelope local = copy;
                if (local.requestID() != "start" || local.videoFrameBatch().frames(0).sequence_number() != 1)
                    ++mismatch;
                local.setRequestID("changed");  // private copy
            }
        });
    }
    for (int i = 0; i < 2000; ++i) original.setRequestID(i % 2 ? "odd" : "even");
    for (auto& t : readers) t.join();
    for (int m : mismatches) EXPECT_EQ(m, 0);
}

}  // namespace
}  // namespace quillmoor

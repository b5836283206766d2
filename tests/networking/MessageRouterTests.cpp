#include "networking/MessageRouter.h"

#include <gtest/gtest.h>

#include "networking/NetworkingCoordinatorError.h"
#include "protocol/RouterErrorCode.h"
#include "store/FileRecords.h"

namespace quillmoor {
namespace {

MessageEnvelope request(const std::string& requestID, pb::MessageType type = pb::MESSAGE_TYPE_CONTROL_REQUEST) {
    MessageEnvelope envelope;
    envelope.setRequestID(requestID);
    envelope.setMessageType(type);
    return envelope;
}

TEST(MessageRouter, RegisteredHandlerAnswersWithItsReply) {
    MessageRouter router("Server");
    std::string seenClient;
    router.registerHandler(pb::MESSAGE_TYPE_CONTROL_REQUEST,
                           [&](const MessageEnvelope& envelope, const std::string& clientID) {
                               seenClient = clientID;
                               MessageEnvelope reply;
                               reply.setCorrelationID(envelope.requestID());
                               reply.setMessageType(pb::MESSAGE_TYPE_CONTROL_RESPONSE);
                               return std::optional<MessageEnvelope>(reply);
                           });
    const auto reply = router.routeMessage(request("req-1"), "client-42");
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->correlationID(), "req-1");
    EXPECT_EQ(seenClient, "client-42");
}

TEST(MessageRouter, LaterRegistrationReplacesAndFireAndForgetGivesNothing) {
    MessageRouter router("Server");
    int first = 0;
    int second = 0;
    router.registerHandler(pb::MESSAGE_TYPE_CONTROL_REQUEST, [&](const MessageEnvelope&, const std::string&) {
        ++first;
        return std::optional<MessageEnvelope>(MessageEnvelope());
    });
    router.registerHandler(pb::MESSAGE_TYPE_CONTROL_REQUEST, [&](const MessageEnvelope&, const std::string&) {
        ++second;
        return std::optional<MessageEnvelope>();
    });
    EXPECT_FALSE(router.routeMessage(request("r"), "c").has_value());
    EXPECT_EQ(first, 0);
    EXPECT_EQ(second, 1);
}

TEST(MessageRouter, UnregisteredTypesGetNoReply) {
    MessageRouter router("Server");
    router.registerHandler(pb::MESSAGE_TYPE_CONTROL_REQUEST, [](const MessageEnvelope&, const std::string&) {
        return std::optional<MessageEnvelope>(MessageEnvelope());
    });
    EXPECT_FALSE(router.routeMessage(request("r", pb::MESSAGE_TYPE_CONTROL_RESPONSE), "c").has_value());
    // A number outside the named types is a key of its own.
    router.registerHandler(static_cast<pb::MessageType>(77), [](const MessageEnvelope&, const std::string&) {
        return std::optional<MessageEnvelope>(MessageEnvelope());
    });
    EXPECT_TRUE(router.routeMessage(request("r", static_cast<pb::MessageType>(77)), "c").has_value());
    EXPECT_FALSE(router.routeMessage(request("r", static_cast<pb::MessageType>(78)), "c").has_value());
}

TEST(MessageRouter, HandlerFailuresBecomeErrorEnvelopesWithTheRouterErrorCode) {
    struct Case {
        std::function<void()> raise;
        std::string message;
        int32_t code;
    };
    const std::vector<Case> cases{
        {[] { throw FileSearchRequestError::badRequest("Malformed file search cursor"); }, "Malformed file search cursor",
         RouterErrorCode::invalidRequest},
        {[] { throw NetworkingCoordinatorError::messageRoutingFailed("No message in envelope"); },
         "Message routing failed: No message in envelope", RouterErrorCode::invalidRequest},
        {[] { throw NetworkingCoordinatorError::messageRoutingFailed("something else"); },
         "Message routing failed: something else", RouterErrorCode::handlerFailed},
        {[] { throw std::runtime_error("database is locked"); }, "database is locked", RouterErrorCode::handlerFailed},
    };
    for (const auto& testCase : cases) {
        MessageRouter router("Server");
        router.registerHandler(pb::MESSAGE_TYPE_CONTROL_REQUEST,
                               [&](const MessageEnvelope&, const std::string&) -> std::optional<MessageEnvelope> {
                                   testCase.raise();
                                   return std::nullopt;
                               });
        MessageEnvelope failing = request("request-abcdef-123");
        failing.setIsEof(true);
        failing.setPayload("bytes");
        const auto reply = router.routeMessage(failing, "client");
        ASSERT_TRUE(reply) << testCase.message;
        EXPECT_EQ(reply->errorMessage(), testCase.message);
        EXPECT_EQ(reply->errorCode(), testCase.code) << testCase.message;
        EXPECT_EQ(reply->correlationID(), "request-abcdef-123");
        EXPECT_EQ(reply->messageType(), pb::MESSAGE_TYPE_CONTROL_RESPONSE);
        EXPECT_TRUE(reply->requestID().empty());
        EXPECT_FALSE(reply->isEof());
        EXPECT_TRUE(reply->payload().empty());
        EXPECT_EQ(reply->messageCase(), MessageEnvelope::MessageCase::MESSAGE_NOT_SET);
    }
}

}  // namespace
}  // namespace quillmoor

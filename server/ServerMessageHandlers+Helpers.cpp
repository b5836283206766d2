#include <openssl/crypto.h>
#include <openssl/sha.h>

#include <algorithm>
#include <charconv>

#include <boost/asio/post.hpp>

#include "foundation/Regex.h"
#include "foundation/Text.h"
#include "foundation/UUID.h"
#include "foundation/WhitespaceTrimming.h"
#include "networking/ClientConnection.h"
#include "networking/ClientSessionManager.h"
#include "networking/NetworkingCoordinator.h"
#include "server/DevicesManager.h"
#include "server/ServerMessageHandlers.h"

namespace quillmoor {

namespace {

constexpr const char* kUnknownAddress = "unknown";

std::array<unsigned char, SHA256_DIGEST_LENGTH> digest(std::string_view text) {
    std::array<unsigned char, SHA256_DIGEST_LENGTH> result{};
    SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), result.data());
    return result;
}

}  // namespace

MessageEnvelope ServerMessageHandlers::responseHeader(const MessageEnvelope& request) {
    MessageEnvelope envelope;
    envelope.setRequestID(randomUUIDString());
    envelope.setMessageType(pb::MESSAGE_TYPE_CONTROL_RESPONSE);
    envelope.setCorrelationID(request.requestID());
    envelope.setIsEof(true);
    return envelope;
}

MessageEnvelope ServerMessageHandlers::streamEnvelopeHeader(std::string_view sessionID, bool isEof,
                                                            std::string_view event) const {
    std::string correlation = trimmingWhitespaceAndNewlines(sessionID);
    if (correlation.empty()) logger_.error("Missing stream correlation ID for event=" + std::string(event));
    MessageEnvelope envelope;
    envelope.setMessageType(pb::MESSAGE_TYPE_STREAM_DATA);
    envelope.setCorrelationID(std::move(correlation));
    envelope.setIsEof(isEof);
    return envelope;
}

bool ServerMessageHandlers::isAdmin(const std::string& clientID) const {
    const std::optional<ClientSession> session = sessionManager_->session(clientID);
    if (!session || !session->isAuthenticated) return false;
    return isAdminDevice(session->deviceIdentifier);
}

bool ServerMessageHandlers::isAdminDevice(const std::string& identifier) const {
    if (!devicesManager_) return false;
    for (const KnownDevice& device : devicesManager_->devices()) {
        if (device.id == identifier) return device.isAdmin;
    }
    return false;
}

std::optional<int> ServerMessageHandlers::yearFromTitle(std::string_view title) {
    static const Regex yearPattern(R"(\((19|20)\d{2}\))");
    const std::optional<RegexMatch> match = yearPattern.firstMatch(title);
    if (!match) return std::nullopt;
    std::string digits = match->text();
    std::erase(digits, '(');
    std::erase(digits, ')');
    // Digits of another script are numbers too, but they do not parse as a decimal year.
    int year = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), year);
    if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return year;
}

bool ServerMessageHandlers::passwordsMatch(std::string_view given, std::string_view expected) {
    // Equal-length digests of the normalised texts, compared without an early exit.
    const auto givenDigest = digest(text::nfc(given));
    const auto expectedDigest = digest(text::nfc(expected));
    return CRYPTO_memcmp(givenDigest.data(), expectedDigest.data(), givenDigest.size()) == 0;
}

std::string ServerMessageHandlers::connectionAddress(const std::string& clientID) const {
    const std::shared_ptr<NetworkingCoordinator> coordinator = coordinator_.lock();
    if (!coordinator) return kUnknownAddress;
    const std::shared_ptr<WebSocketServer> server = coordinator->server();
    if (!server) return kUnknownAddress;
    const std::shared_ptr<ClientConnection> connection = server->connection(clientID);
    if (!connection || !connection->remoteIP()) return kUnknownAddress;
    return *connection->remoteIP();
}

std::string ServerMessageHandlers::resolvedAddress(const std::string& clientID,
                                                   const std::string& connectionAddress) const {
    if (const std::shared_ptr<NetworkingCoordinator> coordinator = coordinator_.lock()) {
        if (std::optional<std::string> address = coordinator->clientIPAddress(clientID)) return *address;
    }
    return connectionAddress;
}

std::function<void(std::function<void()>)> ServerMessageHandlers::workerPoolRunner() const {
    if (!coordinator_.lock()) return {};
    return [weak = coordinator_](std::function<void()> attempt) {
        if (const std::shared_ptr<NetworkingCoordinator> coordinator = weak.lock()) {
            boost::asio::post(coordinator->workerExecutor(), std::move(attempt));
        } else {
            attempt();
        }
    };
}

}  // namespace quillmoor

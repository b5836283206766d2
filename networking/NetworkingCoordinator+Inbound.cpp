#include <boost/asio/post.hpp>

#include <charconv>

#include "foundation/DecimalText.h"
#include "foundation/WhitespaceTrimming.h"
#include "networking/ClientSessionManager.h"
#include "networking/ClientTransportError.h"
#include "networking/IdentifierPrefix.h"
#include "networking/NetworkingCoordinator.h"
#include "networking/NetworkingCoordinatorError.h"
#include "networking/PerClientRateLimiter.h"
#include "networking/PollClientTransport.h"

namespace quillmoor {

namespace {

std::string typeNumber(const MessageEnvelope& envelope) {
    std::string text;
    appendDecimal(text, static_cast<long>(envelope.messageType()));
    return text;
}

}  // namespace

void NetworkingCoordinator::registerServerHandler(pb::MessageType type, MessageRouter::Handler handler) {
    router_->registerHandler(type, std::move(handler));
    std::string line = "Registered server handler for message type: ";
    appendDecimal(line, static_cast<long>(type));
    logger_.debug(line);
}

// --- Inbound ---------------------------------------------------------------------------------------

void NetworkingCoordinator::serverDidReceiveMessage(WebSocketServer& server, const MessageEnvelope& envelope,
                                                    const std::string& clientID,
                                                    std::shared_ptr<void> token) {
    logger_.debug("Server received message from " + identifierPrefix(clientID) +
                  ": type=" + typeNumber(envelope));
    // A control response answering a request of ours was already handed to the correlator by the
    // connection; it is routed like every other envelope (no handler is registered for it).
    // Only a weak reference to the server travels with the request, so the server is never
    // released by one of its own I/O threads.
    std::weak_ptr<WebSocketServer> delivering = currentServerIf(server);
    boost::asio::post(workers_, [this, envelope, clientID, delivering = std::move(delivering),
                                 token = std::move(token)]() mutable {
        routeAndReply(envelope, clientID, delivering, std::move(token));
    });
}

void NetworkingCoordinator::routeAndReply(const MessageEnvelope& envelope, const std::string& clientID,
                                          const std::weak_ptr<WebSocketServer>& server,
                                          std::shared_ptr<void> token) {
    // The reply is handed to the connection's write queue; no worker waits for the client to read
    // it. The request token goes with it until the write completes, so a client that does not
    // read soon stops being read from (see ClientConnection).
    router_->routeMessage(
        envelope, clientID,
        [this, weakSelf = weak_from_this(), request = envelope, clientID, server,
         token = std::move(token)](std::optional<MessageEnvelope> reply) mutable {
            if (!reply) return;
            const std::shared_ptr<WebSocketServer> delivering = server.lock();
            // The reply goes back over the server that delivered the request, never another transport.
            if (!delivering) {
                replyFailed(request, *reply, clientID, ClientTransportError::clientNotFound(clientID).what());
                return;
            }
            try {
                delivering->sendAsync(*reply, clientID,
                                      [weakSelf, request, reply = *reply, clientID,
                                       token = std::move(token)](std::exception_ptr error) {
                                          if (!error) return;
                                          const auto self = weakSelf.lock();
                                          if (!self) return;
                                          std::string text;
                                          try {
                                              std::rethrow_exception(error);
                                          } catch (const std::exception& failure) {
                                              text = failure.what();
                                          }
                                          // Clean-up may call into other services: not on the I/O thread.
                                          boost::asio::post(self->workers_, [coordinator = self.get(),
                                                                             request, reply, clientID, text] {
                                              coordinator->replyFailed(request, reply, clientID, text);
                                          });
                                      });
            } catch (const std::exception& error) {
                replyFailed(request, *reply, clientID, error.what());
            }
        });
}

void NetworkingCoordinator::replyFailed(const MessageEnvelope& request, const MessageEnvelope& reply,
                                        const std::string& clientID, const std::string& error) {
    logger_.error("Send failed for type=" + typeNumber(request) + ": " + error);
    cleanupUndeliveredNativePlaybackStartResponse(reply, clientID, error);
}

void NetworkingCoordinator::serverDidAcceptConnection(WebSocketServer&,
                                                      const std::shared_ptr<ClientConnection>& connection) {
    logger_.info("Server accepted connection: " + identifierPrefix(connection->identifier()));
    publishClientCount();
}

void NetworkingCoordinator::serverClientDidDisconnect(WebSocketServer&, const std::string& clientID) {
    boost::asio::post(workers_, [this, clientID] { cleanUpAfterClient(clientID); });
}

void NetworkingCoordinator::cleanUpAfterClient(const std::string& clientID) {
    logger_.info("Client disconnected: " + identifierPrefix(clientID));
    ClientPlaybackStopper playbackStopper;
    ClientStreamCanceller streamCanceller;
    std::shared_ptr<ClientSessionManager> sessions;
    std::shared_ptr<PerClientRateLimiter> limiter;
    {
        std::lock_guard lock(mutex_);
        playbackStopper = playbackStopper_;
        streamCanceller = streamCanceller_;
        sessions = clientSessionManager_;
        limiter = inboundRateLimiter_;
    }
    // One step after the other; a failing step does not keep the later ones from running.
    const auto step = [&](std::string_view name, const std::function<void()>& work) {
        try {
            work();
        } catch (const std::exception& error) {
            logger_.error("Clean-up step '" + std::string(name) + "' failed for client " +
                          identifierPrefix(clientID) + ": " + error.what());
        }
    };
    if (playbackStopper) step("playback", [&] { playbackStopper(clientID); });
    if (streamCanceller) {
        step("source file streams", [&] {
            const std::size_t cancelled = streamCanceller(clientID);
            if (cancelled >= 1) {
                std::string line = "Cancelled ";
                appendDecimal(line, static_cast<long>(cancelled));
                logger_.info(line +
                             " source file stream(s) for disconnected client: " + identifierPrefix(clientID));
            }
        });
    }
    if (sessions) step("session", [&] { sessions->removeSession(clientID); });
    if (limiter) limiter->remove(clientID);
    publishClientCount();
}

// --- Sending and client queries ---------------------------------------------------------------------

void NetworkingCoordinator::sendAsync(const MessageEnvelope& envelope, const std::string& clientID,
                                      std::function<void(std::exception_ptr)> completion) {
    if (const auto server = currentServer()) {
        try {
            server->sendAsync(envelope, clientID, completion);
            return;
        } catch (const ClientTransportError&) {
            // Not a client of this transport; the others are asked next.
        }
    }
    if (const auto poll = pollTransport()) {
        std::exception_ptr error;
        try {
            poll->sendToPollClient(envelope, clientID);
        } catch (...) {
            error = std::current_exception();
        }
        completion(error);
        return;
    }
    if (currentServer()) {
        completion(std::make_exception_ptr(ClientTransportError::clientNotFound(clientID)));
    } else {
        completion(std::make_exception_ptr(NetworkingCoordinatorError::serverNotStarted()));
    }
}

void NetworkingCoordinator::send(const MessageEnvelope& envelope, const std::string& clientID) {
    if (const auto server = currentServer()) {
        try {
            server->send(envelope, clientID);
            return;
        } catch (const ClientTransportError&) {
            // Not a client of this transport; the others are asked next.
        }
    }
    if (const auto poll = pollTransport()) {
        poll->sendToPollClient(envelope, clientID);
        return;
    }
    // Read again: a restart may have replaced or cleared the server meanwhile.
    if (currentServer()) throw ClientTransportError::clientNotFound(clientID);
    throw NetworkingCoordinatorError::serverNotStarted();
}

std::optional<std::string> NetworkingCoordinator::tailnetPeer(const std::string& endpoint) const {
    static constexpr std::string_view kLoopbackPrefix = "127.0.0.1:";
    if (!endpoint.starts_with(kLoopbackPrefix)) return std::nullopt;
    TailnetPeerLookup lookup;
    {
        std::lock_guard lock(mutex_);
        lookup = tailnetPeerLookup_;
    }
    if (!lookup) return std::nullopt;
    const std::string_view portText = std::string_view(endpoint).substr(endpoint.rfind(':') + 1);
    uint16_t port = 0;
    const auto [end, error] = std::from_chars(portText.data(), portText.data() + portText.size(), port);
    if (error != std::errc() || end != portText.data() + portText.size() || portText.empty())
        return std::nullopt;
    return lookup(port);
}

std::vector<ClientConnectionInfo> NetworkingCoordinator::connectedClients() const {
    const auto server = currentServer();
    if (!server) return {};
    std::vector<ClientConnectionInfo> clients;
    for (const auto& endpoint : server->clientEndpoints()) {
        if (auto peer = tailnetPeer(endpoint.endpoint)) {
            clients.push_back({endpoint.clientID, std::move(peer), true, endpoint.isTLS});
        } else {
            clients.push_back({endpoint.clientID, endpoint.endpoint, false, endpoint.isTLS});
        }
    }
    return clients;
}

std::size_t NetworkingCoordinator::connectedClientCount() const {
    const auto server = currentServer();
    const auto poll = pollTransport();
    return (server ? server->tlsClientCount() + server->plainClientCount() : 0) +
           (poll ? poll->pollClientCount() : 0);
}

void NetworkingCoordinator::setPollTransport(std::weak_ptr<PollClientTransport> transport) {
    std::lock_guard lock(mutex_);
    pollTransport_ = std::move(transport);
}

std::shared_ptr<PollClientTransport> NetworkingCoordinator::pollTransport() const {
    std::lock_guard lock(mutex_);
    return pollTransport_.lock();
}

void NetworkingCoordinator::pollClientDidDisconnect(const std::string& clientID) {
    logger_.info("HTTP poll client disconnected: " + identifierPrefix(clientID));
    boost::asio::post(workers_, [this, clientID] { cleanUpAfterClient(clientID); });
}

std::optional<std::string> NetworkingCoordinator::clientIPAddress(const std::string& clientID) const {
    const auto server = currentServer();
    if (!server) return std::nullopt;
    const auto connection = server->connection(clientID);
    if (!connection) return std::nullopt;
    if (auto peer = tailnetPeer(connection->remoteEndpointDescription())) return peer;
    return connection->remoteIP();
}

std::optional<std::string> NetworkingCoordinator::localIPAddress(const std::string& clientID) const {
    const auto server = currentServer();
    if (!server || !server->connection(clientID)) {
        const auto poll = pollTransport();
        return poll ? poll->pollClientLocalIP(clientID) : std::nullopt;
    }
    const auto connection = server->connection(clientID);
    return connection ? connection->localIPAddress() : std::nullopt;
}

void NetworkingCoordinator::cleanupUndeliveredNativePlaybackStartResponse(const MessageEnvelope& envelope,
                                                                          const std::string& clientID,
                                                                          const std::string& sendError) {
    if (envelope.messageCase() != pb::MessageEnvelope::kStartNativePlaybackResponse) return;
    const auto& response = envelope.startNativePlaybackResponse();
    if (!response.error_message().empty()) return;
    const std::string sessionID = trimmingWhitespaceAndNewlines(response.session_id());
    if (sessionID.empty()) return;

    logger_.warning(
        "Cleaning up undelivered native playback start response: session=" + identifierPrefix(sessionID) +
        " client=" + identifierPrefix(clientID) + " error=" + sendError);
    PlaybackSessionRemover remover;
    {
        std::lock_guard lock(mutex_);
        remover = playbackSessionRemover_;
    }
    if (remover) {
        try {
            remover(sessionID);
        } catch (const std::exception& error) {
            logger_.error("Failed to remove undelivered native playback session " +
                          identifierPrefix(sessionID) + ": " + error.what());
        }
        return;
    }
    logger_.error("Cannot fully clean up undelivered native playback session " + identifierPrefix(sessionID) +
                  ": missing session manager");
}

}  // namespace quillmoor

#include <future>
#include <stdexcept>
#include <utility>

#include "networking/ClientConnection.h"
#include "networking/WebSocketServerError.h"
#include "protocol/MessageSerializerError.h"

namespace quillmoor {
namespace {

std::exception_ptr notReady() {
    return std::make_exception_ptr(WebSocketServerError::connectionFailed("Connection not ready"));
}

// Waits for a completion handed to the connection's executor.
void waitFor(std::future<std::exception_ptr> future) {
    if (std::exception_ptr error = future.get()) std::rethrow_exception(error);
}

}  // namespace

void ClientConnection::send(const MessageEnvelope& envelope) {
    if (isOnStrand()) throw std::logic_error("ClientConnection::send called on the connection's own executor");
    auto promise = std::make_shared<std::promise<std::exception_ptr>>();
    auto future = promise->get_future();
    sendAsync(envelope, [promise](std::exception_ptr error) { promise->set_value(error); });
    waitFor(std::move(future));
}

void ClientConnection::sendAsync(const MessageEnvelope& envelope, SendCompletion completion) {
    const bool posted = post([this, envelope, completion] {
        if (state().kind != ClientConnectionState::Kind::ready) {
            completion(notReady());
            return;
        }
        std::string bytes;
        try {
            bytes = serializer_.serialize(envelope);
        } catch (const MessageSerializerError& error) {
            completion(std::make_exception_ptr(
                WebSocketServerError::sendFailed(std::string("Failed to encode message: ") + error.what())));
            return;
        }
        enqueue(Outgoing{OutgoingKind::envelope, std::move(bytes), [this, completion](boost::system::error_code error) {
                             completion(error ? sendError(error) : nullptr);
                         }});
    });
    if (!posted) completion(notReady());
}

void ClientConnection::sendStreamData(std::string bytes) {
    if (isOnStrand()) throw std::logic_error("ClientConnection::sendStreamData called on the connection's own executor");
    auto promise = std::make_shared<std::promise<std::exception_ptr>>();
    auto future = promise->get_future();
    const std::size_t count = bytes.size();
    const auto start = std::chrono::steady_clock::now();
    const bool posted = post([this, bytes = std::move(bytes), promise, count, start]() mutable {
        enqueue(Outgoing{OutgoingKind::streamData, std::move(bytes),
                         [this, promise, count, start](boost::system::error_code error) {
                             if (error) {
                                 promise->set_value(sendError(error));
                                 return;
                             }
                             if (count >= kTimedSendMinimumBytes) recordTiming(count, start);
                             promise->set_value(nullptr);
                         }});
    });
    if (!posted) {
        throw WebSocketServerError::sendFailed(
            boost::system::error_code(boost::asio::error::shut_down).message());
    }
    waitFor(std::move(future));
}

std::shared_ptr<PendingStreamSend> ClientConnection::beginStreamDataSend(std::string bytes) {
    auto pending = std::make_shared<PendingStreamSend>();
    const std::size_t count = bytes.size();
    const auto start = std::chrono::steady_clock::now();
    const bool posted = post([this, bytes = std::move(bytes), pending, count, start]() mutable {
        enqueue(Outgoing{OutgoingKind::streamData, std::move(bytes),
                         [this, pending, count, start](boost::system::error_code error) {
                             // Failed sends are timed too: their duration still says how the link is doing.
                             if (count >= kTimedSendMinimumBytes) recordTiming(count, start);
                             pending->complete(error ? sendError(error) : nullptr);
                         }});
    });
    if (!posted) {
        pending->complete(std::make_exception_ptr(
            WebSocketServerError::sendFailed(boost::system::error_code(boost::asio::error::shut_down).message())));
    }
    return pending;
}

void ClientConnection::sendCloseFrame() {
    sendCloseFrame([] {});
}

void ClientConnection::sendCloseFrame(std::function<void()> written) {
    const bool posted = post([this, written] {
        enqueue(Outgoing{OutgoingKind::close, {}, [this, written](boost::system::error_code) {
                             cancelTransport();
                             written();
                         }});
    });
    if (!posted) written();
}

void ClientConnection::enqueue(Outgoing outgoing) {
    queuedBytes_ += outgoing.bytes.size();
    outgoing_.push_back(std::move(outgoing));
    // A disconnected client's queue still drains: each write then fails at once.
    enforceOutboundBound();
    if (!currentWrite_) writeNext();
}

bool ClientConnection::enforceOutboundBound() {
    const std::uint64_t bound = options_.maximumQueuedBytes;
    if (queuedBytes_ <= bound) {
        overBoundSince_.reset();
        return false;
    }
    const auto now = std::chrono::steady_clock::now();
    if (!overBoundSince_) overBoundSince_ = now;
    const auto overFor = now - *overBoundSince_;
    if (queuedBytes_ <= 4 * bound && overFor < options_.outboundStallTimeout) return false;
    if (transportState_ == TransportState::cancelled || transportState_ == TransportState::failed)
        return false;
    logger_.warning("Client is not reading its messages: " + std::to_string(queuedBytes_) +
                    " bytes waiting to be sent for " +
                    std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(overFor).count()) +
                    " ms (bound: " + std::to_string(bound) + " bytes); disconnecting");
    cancelOnStrand();
    return true;
}

void ClientConnection::writeNext() {
    if (currentWrite_ || outgoing_.empty()) return;
    currentWrite_.emplace(std::move(outgoing_.front()));
    outgoing_.pop_front();
    auto written = [self = shared_from_this()](boost::system::error_code error) {
        auto finished = std::move(self->currentWrite_->written);
        self->queuedBytes_ -= self->currentWrite_->bytes.size();
        if (self->queuedBytes_ <= self->options_.maximumQueuedBytes) self->overBoundSince_.reset();
        self->currentWrite_.reset();
        finished(error);
        self->writeNext();
    };
    switch (currentWrite_->kind) {
        case OutgoingKind::envelope:
        case OutgoingKind::streamData:
            transport_->asyncWriteBinary(boost::asio::buffer(currentWrite_->bytes), std::move(written));
            break;
        case OutgoingKind::ping:
            transport_->asyncPing(currentWrite_->bytes, std::move(written));
            break;
        case OutgoingKind::close:
            // A transport that is already cancelled has no closing handshake left to make, and a
            // close started on it would race the read side's own teardown of the stream.
            if (transportState_ == TransportState::cancelled || transportState_ == TransportState::failed) {
                boost::asio::post(strand_, [written = std::move(written)]() mutable {
                    written(boost::asio::error::operation_aborted);
                });
                break;
            }
            transport_->asyncClose(std::move(written));
            break;
    }
}

std::exception_ptr ClientConnection::sendError(const boost::system::error_code& error) const {
    return std::make_exception_ptr(WebSocketServerError::sendFailed(error.message()));
}

void ClientConnection::recordTiming(std::size_t bytes, std::chrono::steady_clock::time_point start) {
    const double durationMs =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    sendTimingAccumulator_.record(static_cast<int64_t>(bytes), durationMs, logger_);
}

}  // namespace quillmoor

#pragma once

#include "envelope.pb.h"

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace quillmoor {

// Compile-time link from a payload message type to its case of the envelope's one-of `message`.
// Every payload type belongs to exactly one case.
template <class Payload>
struct PayloadCase;

#define QUILLMOOR_PAYLOAD_CASE(number, field, accessor, Accessor, Type)                                  \
    template <>                                                                                          \
    struct PayloadCase<pb::Type> {                                                                       \
        static constexpr int fieldNumber = number;                                                       \
        static const pb::Type& get(const pb::MessageEnvelope& envelope) { return envelope.field(); }     \
        static pb::Type* mutableIn(pb::MessageEnvelope& envelope) { return envelope.mutable_##field(); } \
    };
#include "protocol/MessageEnvelope+Cases.inc"

// The one message exchanged with clients, as a value.
//
// The header fields and the payload live in one reference-counted box that copies share; a copy
// costs one reference. Every write first makes the box the writer's own (copying it when another
// envelope still refers to it), so a box that more than one envelope can see is never changed and
// envelopes move between threads without locks. A default envelope refers to one shared default
// box that is never written.
//
// Reading a payload case that is not held gives that type's default value and changes nothing.
// Writing a case, or changing it in place, replaces whatever case was held before.
class MessageEnvelope {
  public:
    using MessageCase = pb::MessageEnvelope::MessageCase;

    MessageEnvelope() noexcept;
    // Takes over a message built or decoded elsewhere.
    explicit MessageEnvelope(pb::MessageEnvelope message);

    MessageEnvelope(const MessageEnvelope& other) noexcept;
    MessageEnvelope& operator=(const MessageEnvelope& other) noexcept;
    MessageEnvelope(MessageEnvelope&& other) noexcept;
    MessageEnvelope& operator=(MessageEnvelope&& other) noexcept;
    ~MessageEnvelope();

    // Header fields. A field at its default counts as absent; there is no separate clear.
    const std::string& requestID() const { return box_->message.request_id(); }
    void setRequestID(std::string value) { storage().set_request_id(std::move(value)); }
    template <class F>
    void modifyRequestID(F&& change) {
        change(*storage().mutable_request_id());
    }

    // Any 32-bit number is kept, named or not.
    pb::MessageType messageType() const { return box_->message.message_type(); }
    void setMessageType(pb::MessageType value) { storage().set_message_type(value); }
    template <class F>
    void modifyMessageType(F&& change) {
        modifyScalar(messageType(), change, &pb::MessageEnvelope::set_message_type);
    }

    bool isEof() const { return box_->message.is_eof(); }
    void setIsEof(bool value) { storage().set_is_eof(value); }
    template <class F>
    void modifyIsEof(F&& change) {
        modifyScalar(isEof(), change, &pb::MessageEnvelope::set_is_eof);
    }

    const std::string& payload() const { return box_->message.payload(); }
    void setPayload(std::string value) { storage().set_payload(std::move(value)); }
    template <class F>
    void modifyPayload(F&& change) {
        change(*storage().mutable_payload());
    }

    const std::string& correlationID() const { return box_->message.correlation_id(); }
    void setCorrelationID(std::string value) { storage().set_correlation_id(std::move(value)); }
    template <class F>
    void modifyCorrelationID(F&& change) {
        change(*storage().mutable_correlation_id());
    }

    const std::string& errorMessage() const { return box_->message.error_message(); }
    void setErrorMessage(std::string value) { storage().set_error_message(std::move(value)); }
    template <class F>
    void modifyErrorMessage(F&& change) {
        change(*storage().mutable_error_message());
    }

    int32_t errorCode() const { return box_->message.error_code(); }
    void setErrorCode(int32_t value) { storage().set_error_code(value); }
    template <class F>
    void modifyErrorCode(F&& change) {
        modifyScalar(errorCode(), change, &pb::MessageEnvelope::set_error_code);
    }

    // The payload one-of as a whole: which case is held (its field number, or MESSAGE_NOT_SET),
    // and removing it.
    MessageCase messageCase() const { return box_->message.message_case(); }
    void clearMessage() { storage().clear_message(); }

    // Payload cases by type: read (the held payload or the type's default value), write, and
    // change in place. The in-place change always leaves the envelope holding that case, also
    // when `change` throws (with the value as it stood then).
    template <class P>
    const P& get() const {
        return PayloadCase<P>::get(box_->message);
    }
    template <class P>
    void set(P value) {
        *PayloadCase<P>::mutableIn(storage()) = std::move(value);
    }
    template <class P, class F>
    void modify(F&& change) {
        change(*PayloadCase<P>::mutableIn(storage()));
    }

    // Payload cases by name: loginRequest(), setLoginRequest(...), modifyLoginRequest(...), and so
    // on for every case.
#define QUILLMOOR_PAYLOAD_CASE(number, field, accessor, Accessor, Type) \
    const pb::Type& accessor() const {                                  \
        return box_->message.field();                                   \
    }                                                                   \
    void set##Accessor(pb::Type value) {                                \
        *storage().mutable_##field() = std::move(value);                \
    }                                                                   \
    template <class F>                                                  \
    void modify##Accessor(F&& change) {                                 \
        change(*storage().mutable_##field());                           \
    }
#include "protocol/MessageEnvelope+Cases.inc"

    // The whole message, read only (for the coding and for code that walks fields generically).
    const pb::MessageEnvelope& proto() const {
        return box_->message;
    }
    // Changes the whole message in place, after making the box this envelope's own.
    template <class F>
    void modifyProto(F&& change) {
        change(storage());
    }

    // Value equality: header fields (text by canonical equivalence), the payload case and its
    // message, then the unknown fields as bytes. Envelopes sharing one box are equal at once.
    bool operator==(const MessageEnvelope& other) const;
    bool operator!=(const MessageEnvelope& other) const {
        return !(*this == other);
    }
    // Agrees with ==.
    std::size_t hashValue() const;

    // True when both envelopes refer to the same box (a copy not yet written).
    bool sharesStorageWith(const MessageEnvelope& other) const {
        return box_ == other.box_;
    }
    // True while this envelope still refers to the shared default box.
    bool usesSharedDefaultStorage() const;

    // The six named message types in number order.
    static const std::array<pb::MessageType, 6>& allMessageTypes();
    // The payload case's place in field-number order (0 to 263), or -1 for a number no case uses.
    static int payloadCaseTag(int fieldNumber);
    // Field numbers of every payload case, in order.
    static const std::vector<int>& payloadFieldNumbers();

  private:
    // Makes the box this envelope's own before a write.
    pb::MessageEnvelope& storage();

    // Hands a copy of a scalar field to `change` and stores it back, also when `change` throws.
    template <class T, class F>
    void modifyScalar(T value, F& change, void (pb::MessageEnvelope::*set)(T)) {
        try {
            change(value);
        } catch (...) {
            (storage().*set)(value);
            throw;
        }
        (storage().*set)(value);
    }

    // The reference-counted storage that copies share.
    struct Box {
        std::atomic<std::size_t> references{1};
        pb::MessageEnvelope message;
    };

    friend class MessageSerializer;  // decodes straight into a fresh box

    struct FreshStorage {};
    explicit MessageEnvelope(FreshStorage);

    static Box* sharedDefaultBox();
    static void retain(Box* box);
    static void release(Box* box);

    Box* box_;
};

}  // namespace quillmoor

template <>
struct std::hash<quillmoor::MessageEnvelope> {
    std::size_t operator()(const quillmoor::MessageEnvelope& envelope) const { return envelope.hashValue(); }
};

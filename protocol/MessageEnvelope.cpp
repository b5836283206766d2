#include "protocol/MessageEnvelope.h"

#include "protocol/MessageEquality.h"

#include <algorithm>
#include <atomic>

namespace quillmoor {

namespace {

// The box of every default envelope. Never written, never freed; since this handle always holds
// a reference, an envelope referring to it is never its sole holder.
const std::shared_ptr<pb::MessageEnvelope>& sharedDefaultBox() {
    static const auto* box =
        new std::shared_ptr<pb::MessageEnvelope>(std::make_shared<pb::MessageEnvelope>());
    return *box;
}

}  // namespace

MessageEnvelope::MessageEnvelope() noexcept : box_(sharedDefaultBox()) {}

MessageEnvelope::MessageEnvelope(pb::MessageEnvelope message)
    : box_(std::make_shared<pb::MessageEnvelope>(std::move(message))) {}

MessageEnvelope::MessageEnvelope(std::shared_ptr<pb::MessageEnvelope> storage)
    : box_(storage ? std::move(storage) : sharedDefaultBox()) {}

// A moved-from envelope falls back to the default box, so the box is never null.
MessageEnvelope::MessageEnvelope(MessageEnvelope&& other) noexcept
    : box_(std::exchange(other.box_, sharedDefaultBox())) {}

MessageEnvelope& MessageEnvelope::operator=(MessageEnvelope&& other) noexcept {
    if (this != &other) box_ = std::exchange(other.box_, sharedDefaultBox());
    return *this;
}

pb::MessageEnvelope& MessageEnvelope::storage() {
    if (box_.use_count() != 1) {
        box_ = std::make_shared<pb::MessageEnvelope>(*box_);
    } else {
        // The count was read relaxed; pair with the release of the last other holder's drop so
        // its reads of the box happen before our writes.
        std::atomic_thread_fence(std::memory_order_acquire);
    }
    return *box_;
}

bool MessageEnvelope::usesSharedDefaultStorage() const {
    return box_ == sharedDefaultBox();
}

bool MessageEnvelope::operator==(const MessageEnvelope& other) const {
    if (box_ == other.box_) return true;
    return MessageEquality::equal(*box_, *other.box_);
}

std::size_t MessageEnvelope::hashValue() const {
    return MessageEquality::hash(*box_);
}

const std::array<pb::MessageType, 6>& MessageEnvelope::allMessageTypes() {
    static const std::array<pb::MessageType, 6> all = {
        pb::MESSAGE_TYPE_UNSPECIFIED, pb::MESSAGE_TYPE_CONTROL_REQUEST, pb::MESSAGE_TYPE_CONTROL_RESPONSE,
        pb::MESSAGE_TYPE_STREAM_DATA, pb::MESSAGE_TYPE_STREAM_CONTROL,  pb::MESSAGE_TYPE_HEARTBEAT};
    return all;
}

const std::vector<int>& MessageEnvelope::payloadFieldNumbers() {
    static const std::vector<int> numbers = {
#define QUILLMOOR_PAYLOAD_CASE(number, field, accessor, Accessor, Type) number,
#include "protocol/MessageEnvelope+Cases.inc"
    };
    return numbers;
}

int MessageEnvelope::payloadCaseTag(int fieldNumber) {
    const auto& numbers = payloadFieldNumbers();
    const auto it = std::lower_bound(numbers.begin(), numbers.end(), fieldNumber);
    if (it == numbers.end() || *it != fieldNumber) return -1;
    return static_cast<int>(it - numbers.begin());
}

}  // namespace quillmoor

#include "protocol/MessageEnvelope.h"

#include "protocol/MessageEquality.h"

#include <algorithm>
#include <atomic>
#include <utility>

namespace quillmoor {

// The box of every default envelope. It is never written and never freed, and copies of a default
// envelope do not count references to it, so it never passes for solely held.
MessageEnvelope::Box* MessageEnvelope::sharedDefaultBox() {
    static Box* const box = new Box();
    return box;
}

void MessageEnvelope::retain(Box* box) {
    if (box != sharedDefaultBox()) box->references.fetch_add(1, std::memory_order_relaxed);
}

void MessageEnvelope::release(Box* box) {
    // acq_rel: the last holder sees every other holder's reads done before it frees the box.
    if (box != sharedDefaultBox() && box->references.fetch_sub(1, std::memory_order_acq_rel) == 1) delete box;
}

MessageEnvelope::MessageEnvelope() noexcept : box_(sharedDefaultBox()) {}

MessageEnvelope::MessageEnvelope(FreshStorage) : box_(new Box()) {}

MessageEnvelope::MessageEnvelope(pb::MessageEnvelope message) : box_(new Box()) {
    box_->message = std::move(message);
}

MessageEnvelope::MessageEnvelope(const MessageEnvelope& other) noexcept : box_(other.box_) {
    retain(box_);
}

MessageEnvelope& MessageEnvelope::operator=(const MessageEnvelope& other) noexcept {
    retain(other.box_);
    release(box_);
    box_ = other.box_;
    return *this;
}

// A moved-from envelope falls back to the default box, so the box is never null.
MessageEnvelope::MessageEnvelope(MessageEnvelope&& other) noexcept
    : box_(std::exchange(other.box_, sharedDefaultBox())) {}

MessageEnvelope& MessageEnvelope::operator=(MessageEnvelope&& other) noexcept {
    if (this != &other) {
        release(box_);
        box_ = std::exchange(other.box_, sharedDefaultBox());
    }
    return *this;
}

MessageEnvelope::~MessageEnvelope() {
    release(box_);
}

pb::MessageEnvelope& MessageEnvelope::storage() {
    // The acquire load pairs with the release of every other holder that let go of the box, so
    // their reads of it happen before our writes.
    if (box_ == sharedDefaultBox() || box_->references.load(std::memory_order_acquire) != 1) {
        Box* own = new Box();
        own->message = box_->message;
        release(box_);
        box_ = own;
    }
    return box_->message;
}

bool MessageEnvelope::usesSharedDefaultStorage() const {
    return box_ == sharedDefaultBox();
}

bool MessageEnvelope::operator==(const MessageEnvelope& other) const {
    if (box_ == other.box_) return true;
    return MessageEquality::equal(box_->message, other.box_->message);
}

std::size_t MessageEnvelope::hashValue() const {
    return MessageEquality::hash(box_->message);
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

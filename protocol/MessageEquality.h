#pragma once

#include <cstddef>

namespace google::protobuf {
class Message;
}

namespace quillmoor {

// Value equality of protocol messages and a hash that agrees with it.
//
// Fields compare in declaration order: text by Unicode canonical equivalence, bytes byte for byte,
// numbers by value (so 0.0 equals -0.0), enumeration values by number, embedded messages
// recursively, and a present embedded message is never equal to an absent one. Unknown fields
// compare last, as their encoded bytes.
class MessageEquality {
  public:
    static bool equal(const google::protobuf::Message& a, const google::protobuf::Message& b);
    static std::size_t hash(const google::protobuf::Message& message);
};

}  // namespace quillmoor

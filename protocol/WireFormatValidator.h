#pragma once

#include "protocol/BinaryCodingError.h"

#include <optional>
#include <string_view>

namespace google::protobuf {
class Descriptor;
}

namespace quillmoor {

// Walks the Protocol Buffers binary encoding of one message, guided by the message's descriptor,
// and reports the first rule that the bytes break, in reading order. It builds nothing.
//
// libprotobuf only says whether a parse failed; this walk tells the kind of failure, and it also
// enforces the rules where the library is more lenient (a fifth tag byte above 15) and the nesting
// budget counted from the top message: the top message is level 1, and anything at a level above
// `depthLimit` fails.
class WireFormatValidator {
  public:
    struct Options {
        bool checkUTF8 = true;
        int depthLimit = 100;
    };

    static std::optional<BinaryCodingError::Kind> check(std::string_view bytes,
                                                        const google::protobuf::Descriptor* descriptor,
                                                        Options options);
    static std::optional<BinaryCodingError::Kind> check(std::string_view bytes,
                                                        const google::protobuf::Descriptor* descriptor) {
        return check(bytes, descriptor, Options{});
    }
};

}  // namespace quillmoor

#pragma once

#include <stdexcept>
#include <string_view>

namespace quillmoor {

// A failure of the Protocol Buffers binary coding itself: why bytes could not become a message,
// or a message could not become bytes.
class BinaryCodingError : public std::runtime_error {
  public:
    enum class Kind {
        truncatedInput,  // the input ends where a value still needs bytes
        malformedInput,  // bytes that break the binary format
        invalidUTF8,     // a string field whose bytes are not well-formed UTF-8
        depthExceeded,   // messages or groups nested deeper than the limit
        tooLarge,        // an encoding of 2,147,483,647 bytes or more
    };

    explicit BinaryCodingError(Kind kind);

    Kind kind() const { return kind_; }
    static std::string_view describe(Kind kind);

  private:
    Kind kind_;
};

}  // namespace quillmoor

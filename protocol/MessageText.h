#pragma once

#include <string>
#include <string_view>

namespace quillmoor {

// Text from outside (file names, tags, feed and web text) bound for a string field of a protocol
// message. String fields must hold well-formed UTF-8, or the receiving side refuses the whole
// message, so invalid byte sequences become U+FFFD before the text is set.
struct MessageText {
    MessageText() = delete;

    static std::string fromExternal(std::string_view text);
};

}  // namespace quillmoor

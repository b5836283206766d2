#include "protocol/MessageText.h"

#include "foundation/Text.h"

namespace quillmoor {

std::string MessageText::fromExternal(std::string_view text) {
    if (text::isValidUTF8(text)) return std::string(text);
    return text::makeValidUTF8(text);
}

}  // namespace quillmoor

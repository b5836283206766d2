#include "protocol/CameraInfoFields.h"

#include "foundation/WhitespaceTrimming.h"

namespace quillmoor {

std::string CameraInfoFields::unavailableReason(std::string_view recordedReason)
{
    if (trimmingWhitespaceAndNewlines(recordedReason).empty()) return {};
    return std::string(unavailableText);
}

}  // namespace quillmoor

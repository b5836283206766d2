#include "store/CameraRecords.h"

#include "foundation/Text.h"
#include "store/SQLiteDataStore.h"

namespace quillmoor {

std::optional<std::string> cameraUnavailableMessage(const std::optional<std::string>& failure) {
    if (!failure || text::trimWhitespaceAndLineBreaks(*failure).empty()) return std::nullopt;
    return std::string("Camera stream is unavailable");
}

std::optional<std::string> normalizedCameraEndpointUUID(const std::optional<std::string>& reference) {
    if (!reference) return std::nullopt;
    std::string text = text::lowercase(text::trimWhitespaceAndLineBreaks(*reference));
    if (text.empty() || text::graphemeCount(text) > 512) return std::nullopt;
    if (text::containsControlCharacters(text)) return std::nullopt;
    std::string_view rest(text);
    if (rest.substr(0, 4) == "urn:") rest.remove_prefix(4);
    if (rest.substr(0, 5) == "uuid:") rest.remove_prefix(5);
    if (rest.empty() || text::containsWhitespaceOrControlCharacters(rest)) return std::nullopt;
    return "urn:uuid:" + std::string(rest);
}

}  // namespace quillmoor

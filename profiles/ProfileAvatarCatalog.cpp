#include "profiles/ProfileAvatarCatalog.h"

#include <algorithm>

#include "foundation/WhitespaceTrimming.h"
#include "networking/ProfileSessionResolver.h"

namespace quillmoor {

const std::vector<std::string>& ProfileAvatarCatalog::avatarIDs() {
    static const std::vector<std::string> ids{kDefaultAvatarID};
    return ids;
}

std::string ProfileAvatarCatalog::resolvedAvatarID(const std::optional<std::string>& avatarID,
                                                   const std::string& seed) {
    const std::vector<std::string>& ids = avatarIDs();
    const std::string trimmed = trimmingWhitespaceAndNewlines(avatarID.value_or(""));
    if (std::find(ids.begin(), ids.end(), trimmed) != ids.end()) return trimmed;
    const auto index = ProfileSessionResolver::stableIndex(seed, static_cast<int64_t>(ids.size()));
    return ids[static_cast<std::size_t>(index)];
}

}  // namespace quillmoor

#pragma once

#include <optional>
#include <string>
#include <vector>

namespace quillmoor {

// The avatars a profile can show. The program ships no avatar images yet, so the catalogue
// holds only the default symbol.
class ProfileAvatarCatalog {
  public:
    ProfileAvatarCatalog() = delete;

    static constexpr const char* kDefaultAvatarID = "person.crop.circle";

    // The identifiers of the enabled avatars, never empty.
    static const std::vector<std::string>& avatarIDs();
    // The avatar id itself when it names a known avatar; otherwise an avatar chosen from the seed,
    // so the same profile always shows the same one.
    static std::string resolvedAvatarID(const std::optional<std::string>& avatarID, const std::string& seed);
};

}  // namespace quillmoor

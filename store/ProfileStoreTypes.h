#pragma once

#include <cstdint>
#include <vector>

#include "store/Records.h"

namespace quillmoor {

// Value types of the profile operations of the store.

// A profile's access policy and folder rules as stored by one replacement.
struct ProfileAccessPolicyReplacement {
    StoredProfileAccessPolicy policy;
    std::vector<StoredProfileFolderRule> folderRules;
};

// Catalogue links of a play-history entry; 0 or less means "no link".
struct PlayHistoryLinks {
    int64_t movieID = 0;
    int64_t showID = 0;
    int64_t episodeID = 0;
    int64_t artistID = 0;
    int64_t albumID = 0;
    int64_t songID = 0;
};

}  // namespace quillmoor

#include "protocol/OfflineSupplementCues.h"

#include <algorithm>

namespace quillmoor {

bool OfflineSupplementCues::withinLimits(std::size_t cueCount, std::size_t textBytes)
{
    return cueCount <= maxCueCount && textBytes <= maxCueTextBytes;
}

void OfflineSupplementCues::sort(google::protobuf::RepeatedPtrField<pb::SubtitleData>& cues)
{
    std::stable_sort(cues.pointer_begin(), cues.pointer_end(), [](const pb::SubtitleData* a, const pb::SubtitleData* b) {
        if (a->presentation_timestamp() != b->presentation_timestamp()) {
            return a->presentation_timestamp() < b->presentation_timestamp();
        }
        return a->track_index() < b->track_index();
    });
}

}  // namespace quillmoor

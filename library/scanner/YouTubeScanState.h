#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "library/YouTubeProvider.h"

namespace quillmoor {

// What the indexing of downloaded YouTube files learns during one scan, by channel folder name.
// Emptied when a scan starts; used from the scan's thread only.
struct YouTubeScanState {
    std::map<std::string, YouTubeChannelDetails> channelCache;
    std::map<std::string, std::vector<YouTubeVideoDetails>> videoCache;
    std::map<std::string, int64_t> dateCounts;
    std::map<std::string, int64_t> datelessCounters;
    std::set<std::string> failedChannels;
    std::set<std::string> channelsWithTagsPopulated;
};

}  // namespace quillmoor

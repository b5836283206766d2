#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

typedef struct _GList GList;

namespace quillmoor {

// One link of a discovered audio stream chain.
struct DiscoveredAudioStreamLink {
    std::string capsString;
    int32_t channels = 0;
    int32_t sampleRate = 0;
    int64_t bitrate = 0;
    std::string language;
};

using DiscoveredAudioStreamChain = std::vector<DiscoveredAudioStreamLink>;

// One audio track resolved from a chain (for example an E-AC-3 stream with its AC-3 core).
struct ResolvedDiscoveredAudioTrack {
    int32_t index = 0;
    std::string codec;
    int32_t channels = 0;
    int32_t sampleRate = 0;
    int64_t bitrate = 0;
    std::string language;
    std::string capsString;
    bool dolbyAC3Core = false;
};

// Groups the discoverer's audio stream list (GstDiscovererStreamInfo*) into chains: each stream
// that no other listed stream reaches as its next stream, followed by the streams behind it.
std::vector<DiscoveredAudioStreamChain> collectDiscovererStreamInfos(GList* audioStreams);

std::optional<ResolvedDiscoveredAudioTrack> resolveDiscoveredAudioTrack(
    const DiscoveredAudioStreamChain& chain, int32_t index,
    const std::function<std::string(const std::string&)>& codecNamer);

}  // namespace quillmoor

#include "media/DiscoveredAudioTrack.h"

#include <gst/pbutils/pbutils.h>

#include <algorithm>
#include <limits>
#include <set>

namespace quillmoor {

namespace {

std::string capsText(GstDiscovererStreamInfo* info) {
    GstCaps* caps = gst_discoverer_stream_info_get_caps(info);
    if (!caps) return {};
    gchar* text = gst_caps_to_string(caps);
    std::string result = text ? text : "";
    g_free(text);
    gst_caps_unref(caps);
    return result;
}

int32_t clampedToInt32(guint value) {
    return static_cast<int32_t>(std::min<guint>(value, std::numeric_limits<int32_t>::max()));
}

DiscoveredAudioStreamLink linkOf(GstDiscovererStreamInfo* info) {
    DiscoveredAudioStreamLink link;
    link.capsString = capsText(info);
    if (GST_IS_DISCOVERER_AUDIO_INFO(info)) {
        auto* audio = GST_DISCOVERER_AUDIO_INFO(info);
        link.channels = clampedToInt32(gst_discoverer_audio_info_get_channels(audio));
        link.sampleRate = clampedToInt32(gst_discoverer_audio_info_get_sample_rate(audio));
        link.bitrate = gst_discoverer_audio_info_get_bitrate(audio);
        if (const gchar* language = gst_discoverer_audio_info_get_language(audio)) link.language = language;
    }
    return link;
}

}  // namespace

std::vector<DiscoveredAudioStreamChain> collectDiscovererStreamInfos(GList* audioStreams) {
    std::vector<GstDiscovererStreamInfo*> listed;
    for (GList* item = audioStreams; item; item = item->next) {
        if (item->data) listed.push_back(static_cast<GstDiscovererStreamInfo*>(item->data));
    }
    // An info that directly follows another is part of that one's chain, never a chain of its own.
    std::set<GstDiscovererStreamInfo*> successors;
    for (auto* info : listed) {
        if (GstDiscovererStreamInfo* next = gst_discoverer_stream_info_get_next(info)) {
            successors.insert(next);
            gst_discoverer_stream_info_unref(next);
        }
    }
    std::vector<DiscoveredAudioStreamChain> chains;
    for (auto* root : listed) {
        if (successors.count(root)) continue;
        DiscoveredAudioStreamChain chain;
        std::set<GstDiscovererStreamInfo*> visited;
        GstDiscovererStreamInfo* current = root;
        GstDiscovererStreamInfo* held = nullptr;  // the reference this walk took, never the root's
        while (current) {
            visited.insert(current);
            chain.push_back(linkOf(current));
            GstDiscovererStreamInfo* next = gst_discoverer_stream_info_get_next(current);
            if (held) gst_discoverer_stream_info_unref(held);
            held = next;
            if (next && visited.count(next)) break;  // the chain loops back: stop at the repeat
            current = next;
        }
        if (held) gst_discoverer_stream_info_unref(held);
        chains.push_back(std::move(chain));
    }
    return chains;
}

std::optional<ResolvedDiscoveredAudioTrack> resolveDiscoveredAudioTrack(
    const DiscoveredAudioStreamChain& chain, int32_t index,
    const std::function<std::string(const std::string&)>& codecNamer) {
    if (chain.empty()) return std::nullopt;
    ResolvedDiscoveredAudioTrack track;
    track.index = index;
    std::vector<std::string> names;
    for (const auto& link : chain) names.push_back(codecNamer(link.capsString));
    track.codec = names.front();
    track.capsString = chain.front().capsString;
    for (size_t i = 0; i < chain.size(); ++i) {
        if (!names[i].empty() && names[i] != "unknown") {
            track.codec = names[i];
            track.capsString = chain[i].capsString;
            break;
        }
    }
    track.channels = chain.front().channels;
    track.sampleRate = chain.front().sampleRate;
    track.bitrate = chain.front().bitrate;
    track.language = chain.front().language;
    for (const auto& link : chain) {
        if (link.channels > 0) {
            track.channels = link.channels;
            break;
        }
    }
    for (const auto& link : chain) {
        if (link.sampleRate > 0) {
            track.sampleRate = link.sampleRate;
            break;
        }
    }
    for (const auto& link : chain) {
        if (link.bitrate > 0) {
            track.bitrate = link.bitrate;
            break;
        }
    }
    for (const auto& link : chain) {
        if (!link.language.empty()) {
            track.language = link.language;
            break;
        }
    }
    if (names.front() == "eac3") {
        for (size_t i = 1; i < names.size(); ++i) {
            if (names[i] == "ac3") track.dolbyAC3Core = true;
        }
    }
    return track;
}

}  // namespace quillmoor

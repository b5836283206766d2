#include "media/DiscoveredAudioTrack.h"

#include <gst/pbutils/pbutils.h>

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

DiscoveredAudioStreamLink linkOf(GstDiscovererStreamInfo* info) {
    DiscoveredAudioStreamLink link;
    link.capsString = capsText(info);
    if (GST_IS_DISCOVERER_AUDIO_INFO(info)) {
        auto* audio = GST_DISCOVERER_AUDIO_INFO(info);
        link.channels = static_cast<int32_t>(gst_discoverer_audio_info_get_channels(audio));
        link.sampleRate = static_cast<int32_t>(gst_discoverer_audio_info_get_sample_rate(audio));
        link.bitrate = gst_discoverer_audio_info_get_bitrate(audio);
        if (const gchar* language = gst_discoverer_audio_info_get_language(audio)) link.language = language;
    }
    return link;
}

}  // namespace

std::vector<DiscoveredAudioStreamChain> collectDiscovererStreamInfos(GList* audioStreams) {
    std::set<GstDiscovererStreamInfo*> listed;
    for (GList* item = audioStreams; item; item = item->next) {
        listed.insert(static_cast<GstDiscovererStreamInfo*>(item->data));
    }
    std::set<GstDiscovererStreamInfo*> reached;
    for (auto* info : listed) {
        GstDiscovererStreamInfo* next = gst_discoverer_stream_info_get_next(info);
        while (next) {
            if (listed.count(next)) reached.insert(next);
            GstDiscovererStreamInfo* after = gst_discoverer_stream_info_get_next(next);
            gst_discoverer_stream_info_unref(next);
            next = after;
        }
    }
    std::vector<DiscoveredAudioStreamChain> chains;
    for (GList* item = audioStreams; item; item = item->next) {
        auto* info = static_cast<GstDiscovererStreamInfo*>(item->data);
        if (!info || reached.count(info)) continue;
        DiscoveredAudioStreamChain chain{linkOf(info)};
        GstDiscovererStreamInfo* next = gst_discoverer_stream_info_get_next(info);
        while (next) {
            chain.push_back(linkOf(next));
            GstDiscovererStreamInfo* after = gst_discoverer_stream_info_get_next(next);
            gst_discoverer_stream_info_unref(next);
            next = after;
        }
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

#include <gst/pbutils/pbutils.h>
#include <gtest/gtest.h>

#include "media/DiscoveredAudioTrack.h"
#include "media/GStreamerInitializer.h"
#include "media/VideoColorimetryInfo.h"

namespace quillmoor {
namespace {

struct ColorimetryCase {
    const char* caps;
    VideoColorimetryInfo expected;
    bool hdr;
};

TEST(VideoColorimetryInfoTest, ParsesCapsTexts) {
    using Info = VideoColorimetryInfo;
    const ColorimetryCase cases[] = {
        {"video/x-h265, colorimetry=(string)bt2100-pq", Info{"bt2020", "smpte2084", "bt2020", {}}, true},
        {"video/x-h265, colorimetry=bt2100-hlg", Info{"bt2020", "arib-std-b67", "bt2020", {}}, true},
        {"video/x-h264, colorimetry=(string)bt709, width=1920", Info{"bt709", "bt709", "bt709", {}}, false},
        {"video/x-h265, colorimetry=bt2020", Info{"bt2020", {}, "bt2020", {}}, true},
        {"video/x-h264, colorimetry=bt709, transfer_characteristics=SMPTE2084",
         Info{"bt709", "smpte2084", "bt709", {}}, true},
        {"video/x-h264, color-primaries=\"BT2020\", color_range=(string)limited",
         Info{"bt2020", {}, {}, "limited"}, true},
        {"video/x-h264, width=(int)320, height=(int)240", Info{}, false},
        // An empty value ends the search for that spelling; the next spelling is tried.
        {"video/x-h264, color-primaries=, primaries=bt709", Info{"bt709", {}, {}, {}}, false},
    };
    for (const auto& c : cases) {
        const auto info = VideoColorimetryInfo::parse(c.caps);
        EXPECT_EQ(info, c.expected) << c.caps;
        EXPECT_EQ(isHDRColorimetry(info.colorPrimaries, info.transferCharacteristics), c.hdr) << c.caps;
    }
}

TEST(VideoColorimetryInfoTest, FieldValueTakesTheFirstMatchingPiece) {
    EXPECT_EQ(capsFieldValue("Range", "a, range=\" full \", range=limited"), "full");
    EXPECT_EQ(capsFieldValue("range", "a, range=(int)1"), "(int)1");
    EXPECT_EQ(capsFieldValue("range", "a, range=\"\", range=full"), std::nullopt);
    EXPECT_EQ(capsFieldValue("range", "a, colour=1"), std::nullopt);
}

std::string namer(const std::string& caps) {
    if (caps.empty() || caps == "?") return "unknown";
    return caps;
}

TEST(DiscoveredAudioTrackTest, ResolvesAChainIntoOneTrack) {
    const DiscoveredAudioStreamChain chain{{"?", 0, 48000, 0, ""}, {"aac", 6, 44100, 128000, "fra"}};
    const auto track = resolveDiscoveredAudioTrack(chain, 3, namer);
    ASSERT_TRUE(track);
    EXPECT_EQ(track->index, 3);
    EXPECT_EQ(track->codec, "aac");
    EXPECT_EQ(track->capsString, "aac");
    EXPECT_EQ(track->channels, 6);
    EXPECT_EQ(track->sampleRate, 48000);
    EXPECT_EQ(track->bitrate, 128000);
    EXPECT_EQ(track->language, "fra");

    const auto unknown = resolveDiscoveredAudioTrack({{"?", 2, 0, 0, ""}, {"", 0, 0, 0, ""}}, 0, namer);
    EXPECT_EQ(unknown->codec, "unknown");
    EXPECT_EQ(unknown->capsString, "?");
    EXPECT_EQ(resolveDiscoveredAudioTrack({}, 0, namer), std::nullopt);
}

TEST(DiscoveredAudioTrackTest, DolbyCoreNeedsEac3FollowedByAc3) {
    const auto core = [](std::vector<std::string> names) {
        DiscoveredAudioStreamChain chain;
        for (auto& name : names) chain.push_back({name, 0, 0, 0, ""});
        return resolveDiscoveredAudioTrack(chain, 0, namer)->dolbyAC3Core;
    };
    EXPECT_TRUE(core({"eac3", "ac3"}));
    EXPECT_FALSE(core({"ac3", "eac3"}));
    EXPECT_FALSE(core({"eac3"}));
}

TEST(DiscoveredAudioTrackTest, NullListEntriesAreSkipped) {
    GStreamerInitializer::shared().initialize();
    auto* info = static_cast<GstDiscovererStreamInfo*>(g_object_new(GST_TYPE_DISCOVERER_AUDIO_INFO, nullptr));
    GList* list = g_list_append(nullptr, nullptr);
    list = g_list_append(list, info);
    const auto chains = collectDiscovererStreamInfos(list);
    ASSERT_EQ(chains.size(), 1u);
    EXPECT_EQ(chains[0].size(), 1u);
    EXPECT_EQ(chains[0][0].capsString, "");
    g_list_free(list);
    g_object_unref(info);
}

}  // namespace
}  // namespace quillmoor

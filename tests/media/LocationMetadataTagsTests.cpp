#include <gst/gst.h>
#include <gtest/gtest.h>

#include "media/GStreamerInitializer.h"
#include "media/LocationMetadataTags.h"

namespace quillmoor::testing {
namespace {

namespace qt = QuickTimePrivateLocationParser;

std::string be32(uint32_t value) {
    return {static_cast<char>(value >> 24), static_cast<char>(value >> 16), static_cast<char>(value >> 8),
            static_cast<char>(value)};
}

std::string atom(const std::string& type, const std::string& payload) {
    return be32(static_cast<uint32_t>(payload.size() + 8)) + type + payload;
}

std::string keysAtom(const std::vector<std::pair<std::string, std::string>>& entries) {
    std::string payload = std::string(4, '\0') + be32(static_cast<uint32_t>(entries.size()));
    for (const auto& [space, name] : entries)
        payload += be32(static_cast<uint32_t>(name.size() + 8)) + space + name;
    return atom("keys", payload);
}

std::string item(uint32_t keyIndex, const std::string& value) {
    const std::string data = atom("data", std::string(8, '\0') + value);
    return be32(static_cast<uint32_t>(data.size() + 8)) + be32(keyIndex) + data;
}

TEST(LocationMetadataTagsTests, ParsesISO6709Texts) {
    const auto full = qt::parseISO6709(" +48.8577+002.295+35.5/ ");
    ASSERT_TRUE(full);
    EXPECT_DOUBLE_EQ(full->latitude(), 48.8577);
    EXPECT_DOUBLE_EQ(full->longitude(), 2.295);
    EXPECT_TRUE(full->has_elevation());
    EXPECT_DOUBLE_EQ(full->elevation_meters(), 35.5);
    EXPECT_FALSE(qt::parseISO6709("+48.8577+002.295"));  // no closing solidus
    EXPECT_FALSE(qt::parseISO6709("+485130+0021730/"));  // degree-minute form fails the range
    EXPECT_TRUE(qt::parseISO6709("+90-180/"));
}

TEST(LocationMetadataTagsTests, KeysAndItemsGiveTheLocation) {
    // Another namespace first: the ilst item counts both entries.
    const std::string sample = keysAtom({{"udta", "other"},
                                         {"mdta", "com.apple.quicktime.location.ISO6709"},
                                         {"mdta", "com.apple.quicktime.location.accuracy.horizontal"}}) +
                               atom("ilst", item(2, "+10.5-020.25/") + item(3, "12.5"));
    const auto location = qt::location({sample});
    ASSERT_TRUE(location);
    EXPECT_DOUBLE_EQ(location->latitude(), 10.5);
    EXPECT_DOUBLE_EQ(location->longitude(), -20.25);
    EXPECT_TRUE(location->has_horizontal_error());
    EXPECT_DOUBLE_EQ(location->horizontal_error_meters(), 12.5);

    // A later ilst wins; an accuracy with a unit is ignored.
    const std::string keys = keysAtom({{"mdta", "com.apple.quicktime.location.ISO6709"},
                                       {"mdta", "com.apple.quicktime.location.accuracy.horizontal"}});
    const auto later = qt::location(
        {keys + atom("ilst", item(1, "+1+1/")) + atom("ilst", item(1, "+2+2/") + item(2, "5 m"))});
    ASSERT_TRUE(later);
    EXPECT_DOUBLE_EQ(later->latitude(), 2);
    EXPECT_FALSE(later->has_horizontal_error());

    // No keys at all: the raw search finds the text.
    EXPECT_TRUE(qt::location({"junk +45.0+007.0/ junk"}));
    // A truncated atom stops the walk; atoms before it stay.
    const auto atoms = qt::atoms(atom("free", "ab") + be32(100) + "ilst");
    ASSERT_EQ(atoms.size(), 1u);
    EXPECT_EQ(atoms[0].type, "free");
}

TEST(LocationMetadataTagsTests, GeoTagsWithRangeChecks) {
    GStreamerInitializer::shared().initialize();
    GstTagList* tags =
        gst_tag_list_new(GST_TAG_GEO_LOCATION_LATITUDE, 90.5, GST_TAG_GEO_LOCATION_LONGITUDE, 1.0,
                         GST_TAG_GEO_LOCATION_ELEVATION, -12.0, GST_TAG_GEO_LOCATION_CAPTURE_DIRECTION, 360.0,
                         GST_TAG_GEO_LOCATION_MOVEMENT_DIRECTION, 360.5, GST_TAG_GEO_LOCATION_MOVEMENT_SPEED,
                         -1.0, GST_TAG_GEO_LOCATION_CITY, "  Paris ", nullptr);
    const auto location = fileLocationInfoFromGeoTags(tags);
    ASSERT_TRUE(location);
    EXPECT_FALSE(location->has_coordinates());
    EXPECT_TRUE(location->has_elevation());
    EXPECT_TRUE(location->has_capture_direction());
    EXPECT_FALSE(location->has_movement_direction());
    EXPECT_FALSE(location->has_movement_speed());
    EXPECT_EQ(location->city(), "Paris");
    gst_tag_list_unref(tags);

    GstTagList* blank = gst_tag_list_new(GST_TAG_GEO_LOCATION_NAME, "   ", nullptr);
    EXPECT_FALSE(fileLocationInfoFromGeoTags(blank));
    gst_tag_list_unref(blank);
}

}  // namespace
}  // namespace quillmoor::testing

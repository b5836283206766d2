#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "media/BlurayDiscReader.h"
#include "media/BlurayFolders.h"
#include "support/BlurayDiscFixture.h"
#include "support/BlurayStreamFixture.h"
#include "support/TestDirectories.h"

namespace quillmoor {
namespace {

using test::BlurayDiscWriter;
using test::BlurayFixtureTitle;

const std::string& testStream() {
    static const std::string stream = test::makeBlurayTestStream(3);
    return stream;
}

const BlurayTitleInfo* findPlaylist(const std::vector<BlurayTitleInfo>& titles, uint32_t playlist) {
    auto it =
        std::find_if(titles.begin(), titles.end(), [&](const auto& t) { return t.playlist == playlist; });
    return it == titles.end() ? nullptr : &*it;
}

class BlurayDiscReaderTests : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_FALSE(testStream().empty()) << "GStreamer could not make the test stream";
    }
    test::TemporaryFolder folder;
};

TEST_F(BlurayDiscReaderTests, ListsTitlesWithTheirClipsChaptersAndStreams) {
    BlurayDiscWriter::write(folder.path(),
                            {{0, {{"00001", 600}, {"00002", 600}}, {0, 300, 660}},
                             {1, {{"00003", 1800}}, {}},
                             {2, {{"00004", 90}}, {}}},
                            testStream());
    ASSERT_TRUE(isBDMVFolder(folder.path()));
    auto reader = BlurayDiscReader::open(folder.path().string());
    ASSERT_NE(reader, nullptr);

    const auto titles = reader->titles(120);
    ASSERT_EQ(titles.size(), 2u) << "the 90-second title is shorter than the minimum";
    for (uint32_t i = 0; i < titles.size(); ++i) EXPECT_EQ(titles[i].index, i);

    const auto* feature = findPlaylist(titles, 0);
    ASSERT_NE(feature, nullptr);
    EXPECT_DOUBLE_EQ(feature->durationSeconds, 1200);
    EXPECT_EQ(feature->clipCount, 2u);
    ASSERT_EQ(feature->clips.size(), 2u);
    EXPECT_EQ(feature->clips[0].clipID, "00001");
    EXPECT_EQ(feature->clips[1].clipID, "00002");
    EXPECT_DOUBLE_EQ(feature->clips[1].startTimeSeconds, 600);
    EXPECT_DOUBLE_EQ(feature->clips[1].outTimeSeconds - feature->clips[1].inTimeSeconds, 600);
    EXPECT_GT(feature->clips[0].packetCount, 0u);
    ASSERT_EQ(feature->chapters.size(), 3u);
    EXPECT_DOUBLE_EQ(feature->chapters[1].startSeconds, 300);
    EXPECT_DOUBLE_EQ(feature->chapters[2].startSeconds, 660);
    EXPECT_EQ(feature->chapters[2].clipRef, 1u);

    ASSERT_EQ(feature->videoStreams.size(), 1u);
    const auto& video = feature->videoStreams[0];
    EXPECT_EQ(video.pid, test::kBlurayFixtureVideoPID);
    EXPECT_EQ(video.codecName, "h264");
    EXPECT_EQ(video.formatName, "1080p");
    EXPECT_EQ(video.rateName, "23.976");
    EXPECT_EQ(video.resolution, "1080p");
    EXPECT_EQ(video.channelLayout, std::nullopt);
    EXPECT_EQ(video.aspectRatio, "16:9");
    ASSERT_EQ(feature->audioStreams.size(), 1u);
    const auto& audio = feature->audioStreams[0];
    EXPECT_EQ(audio.codecName, "ac3");
    EXPECT_EQ(audio.language, "eng");
    EXPECT_EQ(audio.channelLayout, "5.1");
    EXPECT_EQ(audio.rateName, "48kHz");
    EXPECT_EQ(audio.resolution, std::nullopt);
    ASSERT_EQ(feature->subtitleStreams.size(), 1u);
    EXPECT_EQ(feature->subtitleStreams[0].codecName, "pgs");
    EXPECT_EQ(feature->subtitleStreams[0].language, "fra");
    EXPECT_EQ(feature->subtitleStreams[0].channelLayout, std::nullopt);
    EXPECT_EQ(feature->subtitleStreams[0].resolution, std::nullopt);

    EXPECT_LT(reader->mainTitleIndex(), titles.size());
    const auto summary = reader->discInfo();
    EXPECT_EQ(summary.discName, std::nullopt);
    EXPECT_EQ(summary.discSetNumber, 1);
    EXPECT_EQ(summary.discSetCount, 1);
    EXPECT_EQ(summary.titleCount, 3u);
}

TEST_F(BlurayDiscReaderTests, ReadsTheSelectedTitleToItsEnd) {
    BlurayDiscWriter::write(folder.path(), {{7, {{"00007", 200}}, {}}}, testStream());
    auto reader = BlurayDiscReader::open(folder.path().string());
    ASSERT_NE(reader, nullptr);
    ASSERT_EQ(reader->titles(120).size(), 1u);
    ASSERT_TRUE(reader->selectTitle(0));
    EXPECT_GE(reader->seek(-5), 0);
    std::string bytes;
    for (std::string chunk; !(chunk = reader->read(61440)).empty();) bytes += chunk;
    ASSERT_FALSE(bytes.empty());
    EXPECT_EQ(bytes.size() % 6144, 0u);
    EXPECT_EQ(static_cast<uint8_t>(bytes[4]), 0x47) << "the title starts with a whole packet";
    EXPECT_TRUE(reader->read(61440).empty());
    EXPECT_TRUE(reader->read(-1).empty());
    EXPECT_FALSE(reader->selectTitle(5));
}

TEST_F(BlurayDiscReaderTests, AFolderWithoutADiscGivesNoReader) {
    EXPECT_EQ(BlurayDiscReader::open(folder.path().string()), nullptr);
    EXPECT_EQ(BlurayDiscReader::open((folder.path() / "missing").string()), nullptr);
}

TEST(BlurayFolderTests, RecognisesTheDiscStructure) {
    test::TemporaryFolder folder;
    const auto bdmv = folder.path() / "BDMV";
    std::filesystem::create_directories(bdmv);
    EXPECT_FALSE(isBDMVFolder(folder.path()));
    std::ofstream(bdmv / "STREAM") << "x";
    std::ofstream(bdmv / "index.bdmv") << "x";
    EXPECT_FALSE(isBDMVFolder(folder.path())) << "STREAM is a file";
    std::filesystem::remove(bdmv / "STREAM");
    std::filesystem::create_directory(bdmv / "STREAM");
    EXPECT_TRUE(isBDMVFolder(folder.path())) << "an empty STREAM folder is enough";
    std::filesystem::remove(bdmv / "index.bdmv");
    EXPECT_FALSE(isBDMVFolder(folder.path()));
}

TEST(BlurayFolderTests, MeasuresVisibleFilesOnly) {
    test::TemporaryFolder folder;
    EXPECT_EQ(directoryTotalSize(folder.path()), 0);
    EXPECT_EQ(directoryTotalSize(folder.path() / "missing"), 0);
    std::filesystem::create_directories(folder.path() / "a" / "b");
    std::filesystem::create_directories(folder.path() / ".hidden");
    std::ofstream(folder.path() / "one") << "12345";
    std::ofstream(folder.path() / "a" / "b" / "two") << "123";
    std::ofstream(folder.path() / ".dot") << "1234567";
    std::ofstream(folder.path() / ".hidden" / "three") << "1234567";
    EXPECT_EQ(directoryTotalSize(folder.path()), 8);
}

TEST(BlurayFolderTests, ParsesTitlePaths) {
    struct Case {
        std::string path;
        std::optional<BDMVPathInfo> expected;
    };
    const std::vector<Case> cases = {
        {"/media/Film#bdmv", BDMVPathInfo{"/media/Film", std::nullopt}},
        {"/media/Film#bdmv:title12", BDMVPathInfo{"/media/Film", 12}},
        {"/media/Film#bdmv:title", std::nullopt},
        {"/media/Film#bdmv:title12a", std::nullopt},
        {"/media/Film#bdmv:chapter2", std::nullopt},
        {"/media/Film", std::nullopt},
        {"/a#bdmv/b#bdmv:title1", BDMVPathInfo{"/a#bdmv/b", 1}},
        {"/media/Film#BDMV:title1", std::nullopt},
        {"/m#bdmv:title4294967295", BDMVPathInfo{"/m", 4294967295u}},
        {"/m#bdmv:title4294967296", std::nullopt},
        {"/m#bdmv:title+7", BDMVPathInfo{"/m", 7}},
        {"/m#bdmv:title-7", std::nullopt},
        {"/m#bdmv:title 7", std::nullopt},
        {"#bdmv:title3", BDMVPathInfo{"", 3}},
    };
    for (const auto& c : cases) EXPECT_EQ(BDMVPathInfo::parse(c.path), c.expected) << c.path;
    EXPECT_EQ(bdmvTitlePath("Shows/Dark/Disc 1", 4), "Shows/Dark/Disc 1#bdmv:title4");
    EXPECT_EQ(bdmvDiscPath(""), "#bdmv");
}

std::vector<BlurayTitleInfo> titlesLasting(std::vector<double> durations) {
    std::vector<BlurayTitleInfo> titles;
    for (double d : durations) {
        BlurayTitleInfo title;
        title.index = static_cast<uint32_t>(titles.size());
        title.durationSeconds = d;
        titles.push_back(title);
    }
    return titles;
}

TEST(BlurayClassificationTests, ClassifiesByTitleDurations) {
    struct Case {
        std::vector<double> durations;
        BlurayContentType expected;
    };
    const std::vector<Case> cases = {
        {{}, BlurayContentType::ambiguous},
        {{300}, BlurayContentType::movie},
        {{7200, 1800}, BlurayContentType::movie},
        {{7300, 3600}, BlurayContentType::movie},
        {{7100, 3600}, BlurayContentType::ambiguous},
        {{2700, 2650, 2600, 150}, BlurayContentType::tvSeason},
        {{150, 2600, 2700, 2650}, BlurayContentType::tvSeason},
        {{500, 400}, BlurayContentType::ambiguous},
        {{1000, 900}, BlurayContentType::tvSeason},
        {{3000, 2900, 1400, 1300}, BlurayContentType::tvSeason},
        {{5000, 0}, BlurayContentType::ambiguous},
    };
    for (const auto& c : cases) {
        std::string label;
        for (double d : c.durations) label += std::to_string(static_cast<int>(d)) + " ";
        EXPECT_EQ(classifyBlurayContent(titlesLasting(c.durations)), c.expected) << label;
    }
}

TEST(BlurayStreamNameTests, NamesStreamCodes) {
    EXPECT_EQ(blurayCodecName(0x20), "unknown-0x20");
    EXPECT_EQ(blurayCodecName(0x05), "unknown-0x5");
    EXPECT_EQ(blurayCodecName(0x86), "dtshd-ma");
    EXPECT_EQ(blurayFormatName(8, 0x24), "2160p");
    EXPECT_EQ(blurayResolution(8, 0x24), "2160p");
    EXPECT_EQ(blurayChannelLayout(8, 0x24), std::nullopt);
    EXPECT_EQ(blurayFormatName(6, 0x83), "5.1");
    EXPECT_EQ(blurayChannelLayout(9, 0x83), "unknown");
    EXPECT_EQ(blurayResolution(6, 0x83), std::nullopt);
    EXPECT_EQ(blurayFormatName(3, 0x90), "stereo") << "subtitles use the non-video table";
    EXPECT_EQ(blurayChannelLayout(3, 0x90), std::nullopt);
    EXPECT_EQ(blurayRateName(14, 0x81), "48/96kHz combo");
    EXPECT_EQ(blurayRateName(12, 0x81), "48/96kHz combo");
    EXPECT_EQ(blurayRateName(4, 0xEA), "29.97");
    EXPECT_EQ(blurayRateName(4, 0x81), "96kHz");
}

TEST(BlurayRandomAccessTests, FindsRandomAccessPoints) {
    struct Case {
        std::string bytes;
        std::string codec;
        bool expected;
    };
    using namespace std::string_literals;
    const std::vector<Case> cases = {
        {"\x00\x00\x01\x65"s, "H264", true},
        {"\x00\x00\x01\x41"s, "h264", false},
        {"\x00\x00\x00\x01\x26"s, "hevc", true},
        {"\x00\x00\x00\x01\x28"s, "h265", true},
        {"\x00\x00\x01"s, "h264", false},
        {"\x00\x00\x01\x00\x00\x08"s, "mpeg2", true},
        {"\x00\x00\x01\x00\x00\x10"s, "mpeg2", false},
        {"\xff\x00\x00\x01\xb3"s, "mpeg1", true},
        {"\x00\x00\x01\x0f"s, "vc1", true},
        {"\x00\x00\x01\x65"s, "av1", false},
        {"\x00\x00\x01\x41\x00\x00\x01\x25"s, "h264", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(containsVideoRandomAccessPoint(c.bytes, c.codec), c.expected) << c.codec;
}

}  // namespace
}  // namespace quillmoor

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <limits>
#include <string>
#include <tuple>
#include <vector>

#include "media/NativeSubtitleExtractionSession.h"
#include "support/LogCapture.h"
#include "support/SubtitleExtractionFixture.h"
#include "support/TestDirectories.h"

namespace quillmoor {
namespace {

pb::NativeSourceMediaCharacteristics sourceWith(const std::string& container, const std::string& path,
                                                const std::vector<std::pair<int, bool>>& tracks) {
    pb::NativeSourceMediaCharacteristics source;
    source.set_container(container);
    source.set_path(path);
    for (const auto& [index, isText] : tracks) {
        auto* track = source.add_subtitle_tracks();
        track->set_index(index);
        track->set_is_text_format(isText);
        track->set_is_bitmap_format(!isText);
    }
    return source;
}

std::vector<pb::SubtitleData> drain(SubtitleCueStream& cues) {
    std::vector<pb::SubtitleData> all;
    while (auto cue = cues.nextWithin(std::chrono::seconds(30))) all.push_back(*cue);
    return all;
}

std::size_t occurrences(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

class SubtitleFile : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        folder_ = new test::TemporaryFolder();
        file_ = new std::filesystem::path(test::makeSubtitleMatroska(folder_->path()));
    }
    static void TearDownTestSuite() {
        delete file_;
        delete folder_;
    }
    void SetUp() override { ASSERT_FALSE(file_->empty()) << "the Matroska fixture could not be made"; }

    static std::shared_ptr<NativeSubtitleExtractionSession> session(
        double offset = 0, std::vector<std::pair<int, bool>> tracks = {{0, true}, {1, true}}) {
        return NativeSubtitleExtractionSession::make("0123456789abcdef", file_->string(),
                                                     sourceWith("matroska", file_->string(), tracks), offset);
    }

    static inline test::TemporaryFolder* folder_ = nullptr;
    static inline std::filesystem::path* file_ = nullptr;
};

TEST(NativeSubtitleExtractionSessionTests, ConstructionPicksTextTracksDemuxerAndOffset) {
    struct Case {
        std::string container;
        std::string path;
        std::vector<std::pair<int, bool>> tracks;
        double offset;
        std::string demuxer;  // "" when no session is made
        std::vector<int32_t> indices;
        double effectiveOffset;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::vector<Case> cases = {
        {"mkv", "/m/a.mkv", {{0, false}, {1, false}}, 0, "", {}, 0},
        {"mkv", "/m/a.mkv", {{2, true}, {3, false}, {5, true}}, 12.5, "matroskademux", {2, 5}, 12.5},
        {" MKV ", "/m/a", {{0, true}}, -4, "matroskademux", {0}, 0},
        {"", "/m/a.webm", {{0, true}}, nan, "matroskademux", {0}, 0},
        {"mov", "/m/a", {{1, true}}, std::numeric_limits<double>::infinity(), "qtdemux", {1}, 0},
        {"M4V", "/m/a", {{1, true}}, 0.6, "qtdemux", {1}, 0.6},
        {"avi", "/m/a.mkv", {{0, true}}, 0, "", {}, 0},
        {"mkv", "/m/a.mkv", {}, 0, "", {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.container + " " + c.path);
        auto made = NativeSubtitleExtractionSession::make(
            "s", c.path, sourceWith(c.container, c.path, c.tracks), c.offset);
        if (c.demuxer.empty()) {
            EXPECT_EQ(made, nullptr);
            continue;
        }
        ASSERT_NE(made, nullptr);
        EXPECT_EQ(made->demuxerName(), c.demuxer);
        EXPECT_EQ(made->trackIndices(), c.indices);
        EXPECT_EQ(made->startOffsetSeconds(), c.effectiveOffset);
    }
}

TEST(NativeSubtitleExtractionSessionTests, DescriptionEscapesThePathAndBranchesEveryTrack) {
    const std::string path = R"(/m/say "hi" \ bye.mkv)";
    auto made =
        NativeSubtitleExtractionSession::make("s", path, sourceWith("mkv", path, {{2, true}, {4, true}}), 0);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->pipelineDescription(),
              R"(filesrc location="/m/say \"hi\" \\ bye.mkv" ! matroskademux name=demux)"
              " demux.subtitle_2 ! queue max-size-buffers=1024 max-size-bytes=0 max-size-time=0"
              " ! appsink name=subtitlesink_2 emit-signals=false sync=false drop=false max-buffers=256"
              " wait-on-eos=false"
              " demux.subtitle_4 ! queue max-size-buffers=1024 max-size-bytes=0 max-size-time=0"
              " ! appsink name=subtitlesink_4 emit-signals=false sync=false drop=false max-buffers=256"
              " wait-on-eos=false");
}

TEST_F(SubtitleFile, ExtractsEveryTrackToTheEndWithCleanedTimedCues) {
    test::LogCapture log;
    auto extraction = session();
    ASSERT_NE(extraction, nullptr);
    auto cues = extraction->start();
    const auto all = drain(*cues);
    EXPECT_TRUE(cues->isEnded());

    std::vector<std::tuple<int, std::string, double, double>> seen;
    for (const auto& cue : all) {
        seen.emplace_back(cue.track_index(), cue.text(), cue.presentation_timestamp(),
                          cue.duration_seconds());
        EXPECT_TRUE(cue.original_format().empty());
        EXPECT_TRUE(cue.external_content_id().empty());
    }
    std::sort(seen.begin(), seen.end(), [](const auto& a, const auto& b) {
        return std::tie(std::get<0>(a), std::get<2>(a)) < std::tie(std::get<0>(b), std::get<2>(b));
    });
    const std::vector<std::tuple<int, std::string, double, double>> expected = {
        {0, "Hello there", 0.5, 1.0}, {0, "Third", 3.0, 1.0},  {0, "Late line", 7.0, 1.0},
        {0, "Last", 8.5, 0.5},        {1, "Zweite", 1.0, 1.0}, {1, "Spur", 8.0, 1.0},
    };
    EXPECT_EQ(seen, expected);

    extraction->stop();
    const std::string lines = log.finish();
    EXPECT_NE(
        lines.find("Subtitle extraction started: tracks=[0, 1] demuxer=matroskademux startOffset=0.000s"),
        std::string::npos);
    EXPECT_EQ(occurrences(lines, "Subtitle extraction track ended: track=0 cues=4"), 1u);
    EXPECT_EQ(occurrences(lines, "Subtitle extraction track ended: track=1 cues=2"), 1u);
    EXPECT_EQ(occurrences(lines, "Subtitle extraction complete"), 1u);
}

TEST_F(SubtitleFile, StartsFromTheOffsetAndSkipsUnselectedTracks) {
    test::LogCapture log;
    auto extraction = session(6.5, {{0, false}, {1, true}});
    ASSERT_NE(extraction, nullptr);
    const auto all = drain(*extraction->start());
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].track_index(), 1);
    EXPECT_EQ(all[0].text(), "Spur");
    EXPECT_DOUBLE_EQ(all[0].presentation_timestamp(), 8.0);
    extraction->stop();
    EXPECT_NE(log.finish().find("tracks=[1] demuxer=matroskademux startOffset=6.500s"), std::string::npos);
}

TEST_F(SubtitleFile, PipelineErrorEndsEveryTrackAndTheStreamOnce) {
    test::AppSinkGate gate;
    gate.blockAfter(0, 1);
    gate.blockAfter(1, 1);
    test::LogCapture log;
    auto extraction = session();
    auto cues = extraction->start();
    // Both tracks hold after their first cue until the error ends them.
    std::vector<pb::SubtitleData> seen;
    for (int i = 0; i < 2; ++i) {
        auto cue = cues->nextWithin(std::chrono::seconds(30));
        ASSERT_TRUE(cue);
        seen.push_back(*cue);
    }
    ASSERT_TRUE(gate.postError(0, "disk went away"));
    EXPECT_FALSE(cues->nextWithin(std::chrono::seconds(30)));
    EXPECT_TRUE(cues->isEnded());
    extraction->stop();
    const std::string lines = log.finish();
    EXPECT_EQ(occurrences(lines,
                          "Subtitle extraction pipeline error (subtitles unavailable for this session): "
                          "disk went away (test fault)"),
              1u);
    EXPECT_EQ(occurrences(lines, "Subtitle extraction track ended: track=0 cues=1"), 1u);
    EXPECT_EQ(occurrences(lines, "Subtitle extraction track ended: track=1 cues=1"), 1u);
}

TEST_F(SubtitleFile, StopDuringExtractionEndsTheStreamWithoutCompleting) {
    test::AppSinkGate gate;
    gate.blockAfter(0, 2);
    test::LogCapture log;
    auto extraction = session(0, {{0, true}});
    auto cues = extraction->start();
    ASSERT_TRUE(cues->nextWithin(std::chrono::seconds(30)));
    extraction->stop();
    EXPECT_FALSE(cues->nextWithin(std::chrono::seconds(5)));
    EXPECT_TRUE(cues->isEnded());
    extraction->stop();
    // A stopped session builds nothing more.
    EXPECT_TRUE(extraction->start()->isEnded());
    EXPECT_EQ(log.finish().find("Subtitle extraction complete"), std::string::npos);
}

TEST(NativeSubtitleExtractionSessionTests, UnreadableSourceFailsToPreroll) {
    test::TemporaryFolder folder;
    const std::string missing = (folder.path() / "gone.mkv").string();
    const std::string garbage = (folder.path() / "text.mkv").string();
    std::ofstream(garbage) << "not a film at all\n";
    for (const std::string& path : {missing, garbage}) {
        auto extraction =
            NativeSubtitleExtractionSession::make("s", path, sourceWith("", path, {{0, true}}), 0);
        ASSERT_NE(extraction, nullptr);
        try {
            extraction->start();
            ADD_FAILURE() << "started " << path;
        } catch (const NativeSubtitleExtractionError& error) {
            EXPECT_EQ(error.code(), 3);
            EXPECT_STREQ(error.what(), "Subtitle extraction pipeline could not preroll");
        }
        extraction->stop();
    }
}

}  // namespace
}  // namespace quillmoor

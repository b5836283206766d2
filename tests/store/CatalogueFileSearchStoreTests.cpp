#include <gtest/gtest.h>

#include <set>

#include "CatalogueStoreFixture.h"

namespace quillmoor::testing {
namespace {

FileSearchFilter filter(FileSearchTokenKey key, FileSearchOperator op, std::string value) {
    return FileSearchFilter{key, op, std::move(value)};
}

using Op = FileSearchOperator;
using Key = FileSearchTokenKey;

TEST(FileSearchConditions, TextPatternsMatchLiterally) {
    auto bare = fileSearchWhereClause(FileSearchQuery{{"50%"}, {}});
    EXPECT_EQ(bare.text, "(lower(f.path) LIKE ? ESCAPE '\\')");
    EXPECT_EQ(bare.bindings, std::vector<SQLValue>{std::string("%50\\%%")});
    EXPECT_EQ(fileFilterCondition(filter(Key::ext, Op::equals, ".MKV")).bindings,
              std::vector<SQLValue>{std::string("%.mkv")});
    EXPECT_TRUE(fileFilterCondition(filter(Key::codec, Op::greaterThan, "hevc")).text.empty());
    EXPECT_EQ(fileFilterCondition(filter(Key::colorspace, Op::lessThan, "bt")).bindings.size(), 2u);
}

TEST(FileSearchConditions, NumbersUnitsDurationsAndDates) {
    struct Case {
        FileSearchFilter filter;
        std::optional<double> bound;
    };
    const Case cases[] = {
        {filter(Key::size, Op::greaterThan, "1.5gb"), 1500000000.0},
        {filter(Key::size, Op::greaterThan, "10MiB"), 10485760.0},
        {filter(Key::size, Op::greaterThan, "10gigs"), std::nullopt},
        {filter(Key::size, Op::greaterThan, "-5"), std::nullopt},
        {filter(Key::duration, Op::equals, "1:30:00"), 5400.0},
        {filter(Key::duration, Op::equals, "90m"), 5400.0},
        {filter(Key::duration, Op::equals, "1:2:3:4"), std::nullopt},
        {filter(Key::mtime, Op::greaterThanOrEqual, "2024-03-15"), 1710460800.0},
        {filter(Key::mtime, Op::greaterThanOrEqual, "2024-03-15T01:00:00+01:00"), 1710460800.0},
        {filter(Key::mtime, Op::greaterThanOrEqual, "1700000000.5"), 1700000000.5},
        {filter(Key::samplerate, Op::equals, "48kHz"), 48000.0},
        {filter(Key::bitrate, Op::lessThan, "8 mbps"), 8000000.0},
        {filter(Key::lat, Op::greaterThan, "91"), std::nullopt},
    };
    for (const auto& c : cases) {
        auto condition = fileFilterCondition(c.filter);
        if (!c.bound) {
            EXPECT_TRUE(condition.text.empty()) << c.filter.value;
            continue;
        }
        ASSERT_EQ(condition.bindings.size(), 1u) << c.filter.value;
        EXPECT_DOUBLE_EQ(std::get<double>(condition.bindings[0]), *c.bound) << c.filter.value;
    }
    EXPECT_EQ(fileFilterCondition(filter(Key::size, Op::greaterThan, "1gb")).text, "f.file_size_bytes > ?");
}

TEST(FileSearchConditions, FrameRatesResolutionsAndTruthWords) {
    auto fps24 = fileFilterCondition(filter(Key::fps, Op::equals, "24"));
    EXPECT_EQ(fps24.text, "(ABS(fm.video_frame_rate - ?) < ? AND ABS(fm.video_frame_rate - ?) >= ?)");
    EXPECT_EQ(fileFilterCondition(filter(Key::fps, Op::equals, "23.98")).bindings.size(), 2u);
    auto fps48 = fileFilterCondition(filter(Key::fps, Op::equals, "48"));
    EXPECT_EQ(fps48.text, "(fm.video_frame_rate >= ? AND fm.video_frame_rate <= ?)");
    EXPECT_DOUBLE_EQ(std::get<double>(fps48.bindings[0]), 47.9995);
    EXPECT_EQ(frameRateLabel(29.971), "29.97");
    EXPECT_EQ(frameRateLabel(47.95), "47.95");
    EXPECT_EQ(frameRateLabel(48), "48");

    EXPECT_NE(fileFilterCondition(filter(Key::resolution, Op::equals, "4K")).text.find(">= 3840"), std::string::npos);
    auto atLeast = fileFilterCondition(filter(Key::resolution, Op::greaterThanOrEqual, "1920x1080"));
    EXPECT_EQ(atLeast.text, "(fm.video_width >= ? OR fm.video_height >= ?)");
    EXPECT_EQ(fileFilterCondition(filter(Key::resolution, Op::greaterThanOrEqual, "1920\u00D71080")).text, atLeast.text);
    EXPECT_EQ(fileFilterCondition(filter(Key::resolution, Op::equals, "1920x1080")).text,
              "fm.video_width = ? AND fm.video_height = ?");

    EXPECT_EQ(fileFilterCondition(filter(Key::hdr, Op::equals, "sdr")).text, "COALESCE(fm.is_hdr, 0) = ?");
    EXPECT_TRUE(fileFilterCondition(filter(Key::geo, Op::equals, "maybe")).text.empty());
}

TEST(FileSearchConditions, NearBoxesAndRadius) {
    auto paris = fileFilterCondition(filter(Key::near, Op::equals, "48.85,2.35"));
    EXPECT_DOUBLE_EQ(std::get<double>(paris.bindings.back()), 25.0);
    auto crossing = fileFilterCondition(filter(Key::near, Op::equals, "0,179.9,50km"));
    EXPECT_NE(crossing.text.find("(fm.location_longitude >= ? OR fm.location_longitude <= ?)"), std::string::npos);
    EXPECT_NEAR(std::get<double>(crossing.bindings[2]), 179.45, 0.01);
    EXPECT_NEAR(std::get<double>(crossing.bindings[3]), -179.65, 0.01);
    auto pole = fileFilterCondition(filter(Key::near, Op::equals, "89.9,0,50km"));
    EXPECT_EQ(pole.text.find("location_longitude >="), std::string::npos);
    EXPECT_TRUE(fileFilterCondition(filter(Key::near, Op::equals, "0,0,0km")).text.empty());
    EXPECT_TRUE(fileFilterCondition(filter(Key::near, Op::equals, "0,0,1,2")).text.empty());
    auto far = fileFilterCondition(filter(Key::near, Op::equals, "0,0,30000km"));
    EXPECT_DOUBLE_EQ(std::get<double>(far.bindings.back()), 20000.0);
}

class FileSearchStoreTests : public CatalogueStoreTest {
protected:
    FileSearchPage search(FileSearchQuery query, FileSearchSortKey key = FileSearchSortKey::name,
                          bool descending = false, int64_t pageSize = 200, std::optional<std::string> cursor = {}) {
        FileSearchRequest request;
        request.query = std::move(query);
        request.sortKey = key;
        request.sortDescending = descending;
        request.pageSize = pageSize;
        request.cursor = std::move(cursor);
        return store_->searchFiles(request);
    }
};

TEST_F(FileSearchStoreTests, MatchesFiltersAndDecodesHits) {
    MediaFile movieFile = file("loc", "Movies/Heat (1995)/heat_50%.mkv", 6000.0, 5000000000);
    file("loc", "Movies/axb.mkv");
    file("loc", "Movies/a_b.mkv");
    FileMetadataRecord record;
    record.fileID = *movieFile.id;
    record.probedAt = 1;
    record.metadataProbeVersion = 6;
    record.videoCodec = "HEVC";
    record.videoWidth = 3840;
    record.videoHeight = 2160;
    record.isHDR = true;
    record.subtitleLanguagesJSON = R"(["en","fr"])";
    record.videoTracksJSON = R"([{"index":0,"width":3840,"codec":"hevc","is_hdr":1}])";
    record.audioTracksJSON = R"([{"index":1,"channel_count":6}, 3])";
    record.locationLatitude = 48.85;
    record.locationLongitude = 2.35;
    record.locationCity = "Paris";
    store_->upsertFileMetadata(record);

    auto hits = search(FileSearchQuery{{"50%"}, {}}).hits;
    ASSERT_EQ(hits.size(), 1u);
    const auto& hit = hits[0];
    EXPECT_EQ(hit.fileName, "heat_50%.mkv");
    EXPECT_EQ(hit.subtitleLanguages, (std::vector<std::string>{"en", "fr"}));
    ASSERT_EQ(hit.videoTracks.size(), 1u);
    EXPECT_TRUE(hit.videoTracks[0].is_hdr());
    EXPECT_EQ(hit.videoTracks[0].frame_rate(), 0);
    EXPECT_TRUE(hit.audioTracks.empty());  // one element is not an object
    EXPECT_TRUE(hit.location.has_coordinates());
    EXPECT_EQ(hit.location.city(), "Paris");

    EXPECT_EQ(search(FileSearchQuery{{"a_b"}, {}}).hits.size(), 1u);
    EXPECT_EQ(search(FileSearchQuery{{}, {filter(Key::codec, Op::equals, "hevc"), filter(Key::hdr, Op::equals, "yes"),
                                          filter(Key::size, Op::greaterThan, "1gb"),
                                          filter(Key::near, Op::equals, "48.86,2.34,5km")}})
                  .hits.size(),
              1u);
    EXPECT_EQ(search(FileSearchQuery{{}, {filter(Key::hdr, Op::equals, "sdr")}}).hits.size(), 2u);  // no metadata
    auto all = search(FileSearchQuery{});
    EXPECT_EQ(all.hits.size(), 3u);
    EXPECT_FALSE(all.hits[0].width);
    EXPECT_FALSE(all.hits[0].location.has_coordinates());
}

TEST_F(FileSearchStoreTests, KeysetPagesNeitherSkipNorRepeat) {
    for (int i = 0; i < 7; ++i) file("loc", "f" + std::to_string(i) + ".mkv", std::nullopt, i < 2 ? std::nullopt
                                                                                             : std::optional<int64_t>(i % 3));
    for (bool descending : {false, true}) {
        std::vector<int64_t> seen;
        std::optional<std::string> cursor;
        int guard = 0;
        do {
            auto page = search(FileSearchQuery{}, FileSearchSortKey::size, descending, 2, cursor);
            for (const auto& hit : page.hits) seen.push_back(hit.fileID);
            EXPECT_EQ(page.hasMore, page.nextCursor.has_value());
            cursor = page.nextCursor;
        } while (cursor && ++guard < 20);
        EXPECT_EQ(seen.size(), 7u);
        EXPECT_EQ(std::set<int64_t>(seen.begin(), seen.end()).size(), 7u);
        if (!descending) {
            EXPECT_EQ(seen[0], 1);  // no size sorts first (value -1), ties by id
        }
    }
    auto exact = search(FileSearchQuery{}, FileSearchSortKey::name, false, 7);
    EXPECT_EQ(exact.hits.size(), 7u);
    EXPECT_FALSE(exact.hasMore);
    EXPECT_EQ(search(FileSearchQuery{}, FileSearchSortKey::name, false, 0).hits.size(), 7u);
}

TEST_F(FileSearchStoreTests, MalformedCursorsAndOversizedQueries) {
    file("loc", "a.mkv");
    file("loc", "b.mkv");
    auto first = search(FileSearchQuery{}, FileSearchSortKey::name, false, 1);
    ASSERT_TRUE(first.nextCursor);
    EXPECT_THROW(search(FileSearchQuery{}, FileSearchSortKey::size, false, 1, first.nextCursor),
                 FileSearchRequestError);
    FileSearchCursor future;
    future.sortValue = std::string("a.mkv");
    future.fileID = 1;
    std::string encoded = *future.encoded();
    EXPECT_EQ(search(FileSearchQuery{}, FileSearchSortKey::name, false, 1, encoded).hits[0].fileKey.path, "b.mkv");
    EXPECT_THROW(search(FileSearchQuery{}, FileSearchSortKey::name, false, 1, std::string("not base64!")),
                 FileSearchRequestError);

    FileSearchQuery huge;
    for (int i = 0; i < 500; ++i) huge.bareTerms.push_back("t" + std::to_string(i));
    try {
        search(huge);
        FAIL();
    } catch (const FileSearchRequestError& error) {
        EXPECT_NE(std::string(error.what()).find("too many terms"), std::string::npos);
    }
}

}  // namespace
}  // namespace quillmoor::testing

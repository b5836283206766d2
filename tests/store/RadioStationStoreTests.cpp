#include "tests/store/LiveSourceStoreFixture.h"

namespace quillmoor::testing {
namespace {

class RadioStationStoreTest : public LiveSourceStoreTest {
protected:
    RadioStationInsert station(const std::string& name, std::optional<std::string> uuid = std::nullopt) {
        RadioStationInsert s;
        s.stationUUID = std::move(uuid);
        s.name = name;
        s.streamURL = "http://radio.example/" + name;
        return s;
    }
};

TEST_F(RadioStationStoreTest, AddStoresEveryFieldUnchanged) {
    EXPECT_TRUE(store_->getRadioStations().empty());
    EXPECT_FALSE(store_->getRadioStation(1));
    EXPECT_FALSE(store_->removeRadioStation(1));

    RadioStationInsert s = station("  Jazz FM  ", std::string("A1B2"));
    s.homepage = "https://jazz.example";
    s.faviconURL = "https://jazz.example/icon.png";
    s.tags = "jazz,smooth";
    s.countryCode = "GB";
    s.language = "english";
    s.codec = "MP3";
    s.bitrate = 128;
    s.isHLS = true;
    int64_t id = store_->addRadioStation(s, 1700000000.75);
    int64_t empty = store_->addRadioStation(station(""), 2);

    auto row = store_->getRadioStation(id);
    ASSERT_TRUE(row);
    EXPECT_EQ(*row, (RadioStationRow{id, std::string("A1B2"), "  Jazz FM  ", s.streamURL, s.homepage, s.faviconURL,
                                     s.tags, s.countryCode, s.language, s.codec, 128, true, 0, 1700000000.75,
                                     std::nullopt, std::nullopt}));
    EXPECT_EQ(store_->getRadioStation(empty)->name, "");
}

TEST_F(RadioStationStoreTest, DirectoryIdentifierIsUniqueAndLookedUpTrimmed) {
    int64_t id = store_->addRadioStation(station("One", std::string("abc-123")), 1);
    auto error = storeError([&] { store_->addRadioStation(station("Two", std::string("abc-123")), 1); });
    EXPECT_EQ(error.kind(), DataStoreError::Kind::queryFailed);
    EXPECT_EQ(error.message().rfind("Failed to add radio station: ", 0), 0u);
    EXPECT_NE(error.message().find("UNIQUE constraint failed"), std::string::npos) << error.message();
    store_->addRadioStation(station("NoId1"), 1);
    store_->addRadioStation(station("NoId2"), 1);

    EXPECT_EQ(store_->findRadioStation("  abc-123\n")->id, id);
    EXPECT_FALSE(store_->findRadioStation("ABC-123"));
    EXPECT_FALSE(store_->findRadioStation("   "));
    EXPECT_EQ(count("SELECT COUNT(*) FROM radio_stations"), 3);
}

TEST_F(RadioStationStoreTest, RenameStampsAvailabilityAndRemove) {
    int64_t id = store_->addRadioStation(station("Old"), 1);
    EXPECT_FALSE(store_->renameRadioStation(id, "   "));
    EXPECT_EQ(store_->getRadioStation(id)->name, "Old");
    EXPECT_TRUE(store_->renameRadioStation(id, "  New Name \n"));
    EXPECT_EQ(store_->getRadioStation(id)->name, "New Name");
    EXPECT_FALSE(store_->renameRadioStation(id + 1, "Other"));

    store_->setRadioStationUnavailable(id, std::string("HTTP 404 from stream"));
    EXPECT_EQ(store_->getRadioStation(id)->unavailableReason, std::optional<std::string>("HTTP 404 from stream"));
    store_->setRadioStationUnavailable(id, std::nullopt);
    EXPECT_FALSE(store_->getRadioStation(id)->unavailableReason);
    EXPECT_NO_THROW(store_->setRadioStationUnavailable(id + 1, std::string("x")));

    store_->touchRadioStationPlayed(id, 99.5);
    EXPECT_EQ(store_->getRadioStation(id)->lastPlayedAt, 99.5);
    EXPECT_NO_THROW(store_->touchRadioStationPlayed(id + 1, 1));

    EXPECT_TRUE(store_->removeRadioStation(id));
    EXPECT_FALSE(store_->removeRadioStation(id));
}

TEST_F(RadioStationStoreTest, ListOrderLenientReadsAndFailures) {
    store_->addRadioStation(station("beta"), 1);
    store_->addRadioStation(station("Alpha"), 1);
    std::vector<std::string> names;
    for (const auto& s : store_->getRadioStations()) names.push_back(s.name);
    EXPECT_EQ(names, (std::vector<std::string>{"Alpha", "beta"}));

    exec("UPDATE radio_stations SET bitrate = 'fast', is_hls = 'yes', added_at = 'today'");
    for (const auto& s : store_->getRadioStations()) {
        EXPECT_EQ(s.bitrate, 0);
        EXPECT_FALSE(s.isHLS);
        EXPECT_EQ(s.addedAt, 0);
    }

    exec("DROP TABLE radio_stations");
    auto error = storeError([&] { store_->getRadioStations(); });
    EXPECT_EQ(error.message().rfind("Failed to list radio stations: ", 0), 0u);
    error = storeError([&] { store_->renameRadioStation(1, "x"); });
    EXPECT_EQ(error.message().rfind("Failed to rename radio station: ", 0), 0u);
    error = storeError([&] { store_->setRadioStationUnavailable(1, std::nullopt); });
    EXPECT_EQ(error.message().rfind("Failed to update radio station: ", 0), 0u);
    EXPECT_NO_THROW(store_->touchRadioStationPlayed(1, 1));
}

}  // namespace
}  // namespace quillmoor::testing

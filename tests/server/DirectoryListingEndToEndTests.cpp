// Directory listings through the running server's protocol: a local library tree and a loopback
// Samba share browsed by a restricted profile beside an unrestricted one, the photo library, and a
// policy change made in the server's window taking effect at once.

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include <unistd.h>

#include "foundation/KeychainHelper.h"
#include "foundation/ServerConfiguration.h"
#include "foundation/SettingsManager.h"
#include "foundation/UserDefaults.h"
#include "library/LocationsManager.h"
#include "library/PhotosManager.h"
#include "networking/ClientSessionManager.h"
#include "networking/NetworkingCoordinator.h"
#include "profiles/ProfilesManager.h"
#include "server/FreePort.h"
#include "server/MainActor.h"
#include "server/ServerLifecycleManager.h"
#include "server/ServerMessageHandlers.h"
#include "server/VirtualPathMapper.h"
#include "store/DataStore.h"
#include "support/ScopedEnvironment.h"
#include "support/SharedFileLog.h"
#include "support/TestDirectories.h"
#include "support/TestWebSocketClient.h"
#include "tests/library/SambaServer.h"

namespace quillmoor {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr const char* kPassword = "correct horse";
constexpr const char* kShareID = "6B29FC40-CA47-1067-B31D-00DD010662DA";

void write(const fs::path& path, const std::string& bytes = "bytes") {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

std::vector<std::string> names(const pb::ListDirectoryResponse& response) {
    std::vector<std::string> result;
    for (const auto& entry : response.entries()) result.push_back(entry.name());
    return result;
}

class DirectoryListingEndToEndTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Films/
        //   Kids/cartoon.mkv (G)   Adult/thriller.mkv (R)   Adult/Deep/.hidden/x.jpg
        //   Mixed/holiday.jpg      Disc/BDMV/{index.bdmv,STREAM/}
        //   clip_001.R3D clip_002.R3D notes.txt .DS_Store
        films = folder.path() / "Films";
        write(films / "Kids" / "cartoon.mkv", std::string(1000, 'k'));
        write(films / "Adult" / "thriller.mkv");
        write(films / "Adult" / "Deep" / ".hidden" / "x.jpg");
        write(films / "Mixed" / "holiday.jpg");
        write(films / "Disc" / "BDMV" / "index.bdmv", std::string(300, 'i'));
        write(films / "Disc" / "BDMV" / "STREAM" / "00001.m2ts", std::string(700, 's'));
        for (const char* name : {"clip_001.R3D", "clip_002.R3D", "notes.txt", ".DS_Store"})
            write(films / name);
        write(pictures / "Holiday" / "beach.jpg");
        write(pictures / "Holiday" / "dunes.png");

        environment.set("XDG_PICTURES_DIR", pictures.string());
        port = test::freePort();
        defaults.set(ServerConfiguration::kServerPortKey, port);
        defaults.set(ServerConfiguration::kPlainWSEnabledKey, false);
        defaults.set(ServerConfiguration::kHLSEnabledKey, false);
        defaults.set(ServerConfiguration::kHTTPPollEnabledKey, false);
        defaults.set(PhotosManager::kEnabledKey, true);
        settings = std::make_shared<SettingsManager>(defaults, keychain, defaults);
        settings->password.set(kPassword);
    }
    void TearDown() override {
        if (coordinator) coordinator->stopServer();
    }

    void startServer(const std::optional<SMBLocationConfig>& share = std::nullopt) {
        {
            auto earlier = LocationsManager::create(defaults, false);
            earlier->addLocation(films.string(), LocationType::movies);
            if (share) earlier->addSMBLocation(*share, test::SambaServer::kPassword, LocationType::movies);
        }
        NetworkingCoordinator::Options options;
        options.userDefaults = &defaults;
        options.keychain = &keychain;
        options.workerThreadCount = 4;
        coordinator = NetworkingCoordinator::create(options);
        ServerLifecycleManager::Collaborators collaborators;
        collaborators.mainActor = std::make_shared<MainActor>();
        collaborators.coordinator = coordinator;
        collaborators.userDefaults = &defaults;
        collaborators.settingsManager = settings;
        collaborators.sessionManager = std::make_shared<ClientSessionManager>();
        collaborators.dataDirectory = folder.path() / "data";
        server = ServerLifecycleManager::create(std::move(collaborators));
        server->initialize();
        ASSERT_EQ(coordinator->runningServerPort(), port);

        const std::size_t wanted = share ? 2 : 1;
        const auto deadline = Clock::now() + std::chrono::seconds(20);
        std::optional<LocationMatch> match;
        while (!(match = server->virtualPathMapper.get()->parseVirtualPath("/Films")) ||
               server->libraryLocations()->allLocations().size() < wanted) {
            ASSERT_LT(Clock::now(), deadline);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        filmsID = match->locationUUID;
        store = server->dataStore.get();
        ASSERT_TRUE(store);
        kidsMovie = movie("Cartoon", MovieRating::g, {filmsID, "Kids/cartoon.mkv"});
        adultMovie = movie("Thriller", MovieRating::r, {filmsID, "Adult/thriller.mkv"});
    }

    int64_t movie(const std::string& title, MovieRating rating, const FileKey& file) {
        Movie row;
        row.title = title;
        row.year = 2001;
        row.rating = rating;
        const int64_t id = *store->createMovie(row).id;
        MediaFile media;
        media.locationId = file.locationId;
        media.path = file.path;
        store->linkMovieToFile(id, *store->createOrGetFile(media).id);
        return id;
    }

    // Signs a device in and answers the profile its session got.
    std::string signIn(test::TestWebSocketClient& client, const std::string& device) {
        MessageEnvelope envelope;
        envelope.setRequestID("login-" + device);
        envelope.setMessageType(pb::MESSAGE_TYPE_CONTROL_REQUEST);
        pb::LoginRequest login;
        login.set_password(kPassword);
        login.set_device_name(device);
        login.set_device_identifier(device);
        login.set_app_version("1.0");
        envelope.setLoginRequest(login);
        client.sendEnvelope(envelope);
        const MessageEnvelope reply = client.readEnvelope(std::chrono::milliseconds(15000));
        EXPECT_TRUE(reply.loginResponse().success()) << reply.loginResponse().error_message();
        for (const auto& snapshot : server->sessionManager()->authenticatedSessionSnapshots()) {
            if (snapshot.session.deviceIdentifier == device && snapshot.session.profileId) {
                return *snapshot.session.profileId;
            }
        }
        ADD_FAILURE() << "no profile for " << device;
        return {};
    }

    // Changes the policy the way the server's window does.
    void setPolicy(const std::string& profileID, StoredProfileAccessPolicy policy,
                   std::vector<StoredProfileFolderRule> rules = {}) {
        policy.profileID = profileID;
        for (StoredProfileFolderRule& rule : rules) rule.profileID = profileID;
        const auto profiles = server->profilesManager.get();
        ASSERT_TRUE(profiles);
        server->mainActor()->run([&] { ASSERT_TRUE(profiles->replaceAccessPolicy(policy, rules)); });
    }
    static StoredProfileFolderRule denyRule(const std::string& locationID, const std::string& folder) {
        StoredProfileFolderRule rule;
        rule.id = "rule-" + folder;
        rule.locationID = locationID;
        rule.relativePath = folder;
        rule.effect = ProfileFolderRuleEffect::deny;
        return rule;
    }
    static StoredProfileAccessPolicy kidPolicy() {
        StoredProfileAccessPolicy policy;
        policy.restrictionsEnabled = true;
        policy.allowedMovieRatings = {"G", "PG"};
        policy.allowUnknownVideo = false;
        return policy;
    }

    pb::ListDirectoryResponse list(test::TestWebSocketClient& client, const std::string& path, int offset = 0,
                                   int limit = 0) {
        MessageEnvelope envelope;
        envelope.setRequestID("list-" + std::to_string(++requests));
        envelope.setMessageType(pb::MESSAGE_TYPE_CONTROL_REQUEST);
        pb::ListDirectoryRequest request;
        request.set_path(path);
        request.set_offset(offset);
        request.set_limit(limit);
        envelope.set(request);
        client.sendEnvelope(envelope);
        const MessageEnvelope reply = client.readEnvelope(std::chrono::milliseconds(15000));
        EXPECT_EQ(reply.correlationID(), envelope.requestID());
        return reply.listDirectoryResponse();
    }

    test::TemporaryFolder folder;
    fs::path films;
    fs::path pictures = folder.path() / "Pictures";
    test::ScopedEnvironment environment;
    UserDefaults defaults{folder.path() / "settings.json"};
    KeychainHelper keychain{folder.path() / "secrets"};
    uint16_t port = 0;
    std::shared_ptr<SettingsManager> settings;
    std::shared_ptr<NetworkingCoordinator> coordinator;
    std::shared_ptr<ServerLifecycleManager> server;
    std::shared_ptr<DataStore> store;
    std::string filmsID;
    int64_t kidsMovie = 0, adultMovie = 0;
    int requests = 0;
};

TEST_F(DirectoryListingEndToEndTest, RestrictedProfileSeesOnlyWhatItMayBesideAnUnrestrictedOne) {
    startServer();
    test::TestWebSocketClient kid(port, true);
    test::TestWebSocketClient owner(port, true);
    const std::string kidProfile = signIn(kid, "device-kid");
    signIn(owner, "device-owner");
    setPolicy(kidProfile, kidPolicy());

    const pb::ListDirectoryResponse ownerRoot = list(owner, "");
    EXPECT_EQ(ownerRoot.path(), "/");
    EXPECT_EQ(names(ownerRoot), (std::vector<std::string>{"Films", "Photos"}));
    EXPECT_EQ(ownerRoot.entries(1).path(), "__photos__");

    const pb::ListDirectoryResponse ownerFilms = list(owner, "/Films", 10, 5);
    EXPECT_EQ(ownerFilms.error_message(), "");
    EXPECT_EQ(ownerFilms.total_count(), 0);
    EXPECT_EQ(names(ownerFilms),
              (std::vector<std::string>{"Adult", "Kids", "Mixed", "clip_001.R3D", "Disc", "notes.txt"}));
    const auto& disc = ownerFilms.entries(4);
    EXPECT_FALSE(disc.is_directory());
    EXPECT_EQ(disc.path(), "/Films/Disc#bdmv");
    EXPECT_EQ(disc.media_type(), pb::MEDIA_TYPE_VIDEO);
    EXPECT_EQ(disc.size_bytes(), 1000);
    EXPECT_EQ(ownerFilms.entries(3).media_type(), pb::MEDIA_TYPE_VIDEO);
    EXPECT_EQ(ownerFilms.entries(5).media_type(), pb::MEDIA_TYPE_UNSPECIFIED);
    const pb::ListDirectoryResponse ownerKids = list(owner, "/Films/Kids/");
    ASSERT_EQ(ownerKids.entries_size(), 1);
    EXPECT_EQ(ownerKids.entries(0).path(), "/Films/Kids/cartoon.mkv");
    EXPECT_EQ(ownerKids.entries(0).metadata_title(), "Cartoon (2001)");
    EXPECT_EQ(ownerKids.entries(0).movie_id(), kidsMovie);
    EXPECT_EQ(ownerKids.entries(0).size_bytes(), 1000);

    // The kid sees the folder with an allowed film and the one with a picture; the R-rated film,
    // the unknown videos (the RAW clip, the disc, the text file) and the hidden picture below Adult
    // stay out of sight.
    EXPECT_EQ(names(list(kid, "/")), (std::vector<std::string>{"Films", "Photos"}));
    EXPECT_EQ(names(list(kid, "/Films")), (std::vector<std::string>{"Kids", "Mixed"}));
    EXPECT_TRUE(names(list(kid, "/Films/Adult")).empty());

    // Photos switched off: no photo library entry and every photo path refused.
    StoredProfileAccessPolicy noPhotos = kidPolicy();
    noPhotos.allowPhotos = false;
    setPolicy(kidProfile, noPhotos);
    EXPECT_EQ(names(list(kid, "/")), (std::vector<std::string>{"Films"}));
    EXPECT_EQ(names(list(kid, "/Films")), (std::vector<std::string>{"Kids"}));
    for (const char* path : {"/__photos__", "__photos__/my_albums"}) {
        const pb::ListDirectoryResponse refused = list(kid, path);
        EXPECT_EQ(refused.error_message(), "Not available for this profile");
        EXPECT_EQ(refused.path(), path);
    }

    // Refusals before any listing.
    EXPECT_EQ(list(owner, "//__photos__").error_message(), "Access denied: invalid virtual path");
    EXPECT_EQ(list(owner, "/Nowhere/x").error_message(), "Access denied: invalid virtual path");
    {
        // A missing folder is looked for once more after the location's access is renewed.
        test::SharedFileLog log;
        const pb::ListDirectoryResponse missing = list(owner, "/Films/missing");
        const std::string lines = log.stop();
        EXPECT_EQ(missing.error_message(), "Directory not found or not accessible");
        EXPECT_EQ(missing.entries_size(), 0);
        const std::string retry =
            "Retrying directory listing after refreshing local location access: /Films/missing\n";
        ASSERT_NE(lines.find(retry), std::string::npos) << lines;
        EXPECT_EQ(lines.find(retry, lines.find(retry) + 1), std::string::npos);
        EXPECT_NE(lines.find("Directory not found: " + fs::canonical(films).string() + "/missing\n"),
                  std::string::npos)
            << lines;
    }
    test::TestWebSocketClient stranger(port, true);
    const pb::ListDirectoryResponse unsigned_ = list(stranger, "/Films");
    EXPECT_EQ(unsigned_.error_message(), "Authentication required");
    EXPECT_EQ(unsigned_.path(), "/Films");
}

TEST_F(DirectoryListingEndToEndTest, PolicyChangeInTheWindowTakesEffectAtOnce) {
    startServer();
    test::TestWebSocketClient kid(port, true);
    const std::string kidProfile = signIn(kid, "device-kid");
    // Unrestricted first: the listing and its folder verdicts are computed and cached.
    EXPECT_EQ(names(list(kid, "/Films")).size(), 6u);
    StoredProfileAccessPolicy denyAdult = kidPolicy();
    denyAdult.allowedMovieRatings = {};
    denyAdult.allowUnknownVideo = true;
    setPolicy(kidProfile, denyAdult, {denyRule(filmsID, "Adult")});
    EXPECT_EQ(names(list(kid, "/Films")),
              (std::vector<std::string>{"Kids", "Mixed", "clip_001.R3D", "Disc", "notes.txt"}));
    // And back: the profile sees everything again.
    setPolicy(kidProfile, StoredProfileAccessPolicy{});
    EXPECT_EQ(names(list(kid, "/Films")).size(), 6u);
}

TEST_F(DirectoryListingEndToEndTest, PhotoLibraryAlbumsAndPages) {
    startServer();
    test::TestWebSocketClient owner(port, true);
    signIn(owner, "device-owner");
    const pb::ListDirectoryResponse root = list(owner, "/__photos__");
    EXPECT_EQ(root.path(), "__photos__");
    ASSERT_GE(root.entries_size(), 2);
    EXPECT_EQ(root.entries(0).name(), "My Albums");
    EXPECT_FALSE(root.entries(0).is_directory());
    EXPECT_EQ(root.entries(0).path(), "");
    EXPECT_EQ(root.entries(0).icon_name(), "rectangle.stack");
    EXPECT_EQ(root.entries(1).name(), "Holiday");
    EXPECT_TRUE(root.entries(1).is_directory());
    const std::string album = root.entries(1).path();
    ASSERT_TRUE(album.starts_with("__photos__/my_albums/")) << album;

    const pb::ListDirectoryResponse groups = list(owner, "__photos__/my_albums");
    EXPECT_EQ(names(groups), std::vector<std::string>{"Holiday"});
    EXPECT_EQ(list(owner, "__photos__/shared").error_message(), "Album group not found: shared");

    const pb::ListDirectoryResponse page = list(owner, "/" + album, 1, 5);
    EXPECT_EQ(page.total_count(), 2);
    ASSERT_EQ(page.entries_size(), 1);
    EXPECT_TRUE(page.entries(0).path().starts_with("__photos__/asset/"));
    EXPECT_EQ(list(owner, album, 0, 0).entries_size(), 2);
    const pb::ListDirectoryResponse beyond = list(owner, album, 5, 5);
    EXPECT_EQ(beyond.entries_size(), 0);
    EXPECT_EQ(beyond.total_count(), 2);
    const pb::ListDirectoryResponse unknown = list(owner, "__photos__/asset/nothing");
    EXPECT_EQ(unknown.error_message(), "");
    EXPECT_EQ(unknown.entries_size(), 0);
}

TEST_F(DirectoryListingEndToEndTest, SambaShareDenyRuleHoldsForCaseVariantPaths) {
    // smbd serves the share as the test user, who must reach it: not below the private test folder.
    const fs::path sambaRoot =
        fs::temp_directory_path() / ("quillmoor-samba-listing-" + std::to_string(::getpid()));
    struct Removal {
        fs::path root;
        ~Removal() { fs::remove_all(root); }
    } removal{sambaRoot};
    test::SambaServer samba(sambaRoot);
    if (const auto reason = samba.start()) GTEST_SKIP() << *reason;
    write(samba.plainFolder() / "Kids" / "x.mkv");
    write(samba.plainFolder() / "Other" / "y.mkv");
    write(samba.plainFolder() / ".snapshots" / "z.mkv");
    for (const auto& entry : fs::recursive_directory_iterator(samba.plainFolder())) {
        fs::permissions(entry.path(), fs::perms::others_read | fs::perms::others_exec, fs::perm_options::add);
    }
    startServer(samba.config(kShareID, "plain"));
    test::TestWebSocketClient kid(port, true);
    test::TestWebSocketClient owner(port, true);
    const std::string kidProfile = signIn(kid, "device-kid");
    signIn(owner, "device-owner");
    StoredProfileAccessPolicy policy;
    policy.restrictionsEnabled = true;
    setPolicy(kidProfile, policy, {denyRule(kShareID, "Kids")});

    EXPECT_EQ(names(list(owner, "/plain")), (std::vector<std::string>{"Kids", "Other"}));
    const pb::ListDirectoryResponse ownerVariant = list(owner, "/plain/kids");
    ASSERT_EQ(ownerVariant.entries_size(), 1) << ownerVariant.error_message();
    EXPECT_EQ(ownerVariant.entries(0).path(), "/plain/kids/x.mkv");

    EXPECT_EQ(names(list(kid, "/plain")), std::vector<std::string>{"Other"});
    for (const char* path : {"/plain/Kids", "/plain/kids", "/plain/KIDS/"}) {
        const pb::ListDirectoryResponse listing = list(kid, path);
        EXPECT_EQ(listing.error_message(), "") << path;
        EXPECT_TRUE(names(listing).empty()) << path;
    }
    EXPECT_EQ(names(list(kid, "/plain/other")), std::vector<std::string>{"y.mkv"});
}

}  // namespace
}  // namespace quillmoor

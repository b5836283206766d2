#include <gtest/gtest.h>

#include "foundation/KeychainHelper.h"
#include "foundation/SettingsManager.h"
#include "foundation/UserDefaults.h"
#include "networking/ClientSessionManager.h"
#include "profiles/ProfileContentAuthorizationStore.h"
#include "profiles/ProfileContentAuthorizer.h"
#include "profiles/ProfileContentFixture.h"
#include "profiles/ProfileContentPolicyResolver.h"
#include "server/DevicesManager.h"
#include "server/ServerMessageHandlers.h"
#include "store/DataStoreError.h"
#include "store/SQLiteDataStore.h"
#include "support/SharedFileLog.h"
#include "support/TestDirectories.h"

namespace quillmoor {
namespace {

using Intent = ProfileContentAuthorizationIntent;
using Failure = ServerMessageHandlers::ProfileContentAccessFailure;

// Policy reads that fail, as a damaged database would.
class FailingPolicyReads : public DataStoreProfileContentAuthorizationStore {
  public:
    using DataStoreProfileContentAuthorizationStore::DataStoreProfileContentAuthorizationStore;
    std::optional<StoredProfileAccessPolicy> getAccessPolicy(const std::string&) override {
        throw DataStoreError::queryFailed("disk I/O error");
    }
};

class ProfileContentGateTest : public ::testing::Test {
  protected:
    void SetUp() override { store->initialize(); }

    std::shared_ptr<ServerMessageHandlers> makeHandlers(
        bool withStore, std::shared_ptr<ProfileContentAuthorizer> authorizer = {}) {
        ServerMessageHandlers::Dependencies dependencies;
        dependencies.sessionManager = sessions;
        dependencies.settingsManager = settings;
        dependencies.devicesManager = devices;
        dependencies.userDefaults = &defaults;
        if (withStore) dependencies.dataStore = store;
        dependencies.profileContentAuthorizer = std::move(authorizer);
        return ServerMessageHandlers::create(std::move(dependencies));
    }
    void restrict(const std::function<void(StoredProfileAccessPolicy&)>& change) {
        store->createProfile("kid", "Kid", "person");
        StoredProfileAccessPolicy policy;
        policy.profileID = "kid";
        policy.restrictionsEnabled = true;
        change(policy);
        store->replaceAccessPolicy(policy, {});
    }

    test::TemporaryFolder folder;
    UserDefaults defaults{folder.path() / "settings.json"};
    KeychainHelper keychain{folder.path() / "secrets"};
    std::shared_ptr<ClientSessionManager> sessions = std::make_shared<ClientSessionManager>();
    std::shared_ptr<SettingsManager> settings =
        std::make_shared<SettingsManager>(defaults, keychain, defaults);
    std::shared_ptr<DevicesManager> devices = std::make_shared<DevicesManager>(defaults);
    std::shared_ptr<SQLiteDataStore> store =
        std::make_shared<SQLiteDataStore>((folder.path() / "media.db").string());
};

TEST_F(ProfileContentGateTest, GateAnswersFromTheSessionAndLogsAMissingProfileWithAClientPrefix) {
    auto handlers = makeHandlers(false);
    sessions->createSession("client-abcdef", "device", "Device");
    sessions->setProfileID(std::string(" p1 \n"), "client-abcdef");
    auto active = handlers->activeProfileIDForProfileContent("client-abcdef", "movie.detail");
    EXPECT_EQ(active.profileID, "p1");
    EXPECT_EQ(active.failure, std::nullopt);

    test::SharedFileLog log;
    sessions->setProfileID(std::string("   "), "client-abcdef");
    active = handlers->activeProfileIDForProfileContent("client-abcdef", "movie.detail");
    EXPECT_EQ(active.profileID, std::nullopt);
    EXPECT_EQ(active.failure, Failure::noActiveProfile);
    sessions->createSession("abc", "device", "Device");
    EXPECT_EQ(handlers->activeProfileIDForProfileContent("abc", "browse.listDirectory").failure,
              Failure::noActiveProfile);
    EXPECT_EQ(handlers->activeProfileIDForProfileContent("nobody", "movie.detail").failure, std::nullopt);
    ClientSession signedOut;
    signedOut.profileId = "p1";
    EXPECT_EQ(handlers->activeProfileIDForProfileContent(signedOut, "x", "movie.detail").profileID,
              std::nullopt);
    const std::string lines = log.stop();
    EXPECT_NE(
        lines.find("Profile content request without active profile: context=movie.detail client=client-a\n"),
        std::string::npos)
        << lines;
    EXPECT_NE(lines.find("context=browse.listDirectory client=abc\n"), std::string::npos) << lines;
    EXPECT_EQ(lines.find("client-abcdef"), std::string::npos);
    EXPECT_EQ(ServerMessageHandlers::profileContentFailureText(Failure::noActiveProfile),
              std::string("No profile selected for this session"));
    EXPECT_EQ(ServerMessageHandlers::profileContentFailureText(Failure::blocked),
              std::string("Not available for this profile"));
}

TEST_F(ProfileContentGateTest, ChecksShortCutWithoutAuthorizerOrRestrictions) {
    auto unrestricted = makeHandlers(false);
    EXPECT_FALSE(unrestricted->profileContentAuthorizer());
    EXPECT_TRUE(unrestricted->isIPTVContentAllowed("kid", "iptv.providers"));
    // A movie entry with neither identifier nor path names nothing.
    EXPECT_FALSE(unrestricted->isProgramItemVisible({ChannelMediaId::MediaType::movie, 0}, "  \n", "kid",
                                                    "channels.program.item"));

    auto handlers = makeHandlers(true);
    ASSERT_TRUE(handlers->profileContentAuthorizer());
    EXPECT_TRUE(
        handlers->isProfileContentAllowed("kid", ProfileContentReference::movieID(1), Intent::view, "x"));
}

TEST_F(ProfileContentGateTest, RefusalsAreLoggedAndErrorsFailClosed) {
    restrict([](StoredProfileAccessPolicy& policy) {
        policy.allowIPTV = false;
        policy.allowMusic = false;
    });
    auto handlers = makeHandlers(true);
    auto failing = std::make_shared<ProfileContentAuthorizer>(std::make_shared<FailingPolicyReads>(store),
                                                              nullptr, nullptr, nullptr);
    auto broken = makeHandlers(true, failing);

    test::SharedFileLog log;
    EXPECT_FALSE(handlers->isIPTVContentAllowed("kid", "iptv.providers"));
    EXPECT_TRUE(handlers->isPhotosContentAllowed("kid", "browse.photos"));
    EXPECT_TRUE(handlers->isCameraContentAllowed("kid", "cameras.list"));
    EXPECT_FALSE(handlers->isProgramItemVisible({ChannelMediaId::MediaType::song, 3}, "", "kid",
                                                "channels.list.program"));
    EXPECT_FALSE(handlers->isProgramItemVisible({ChannelMediaId::MediaType::episode, 77}, "", "kid",
                                                "channels.current.item"));
    EXPECT_FALSE(broken->isPhotosContentAllowed("other", "library.search.photos"));
    const std::string lines = log.stop();
    EXPECT_NE(lines.find("Profile content filtered: context=iptv.providers profile=kid\n"), std::string::npos)
        << lines;
    EXPECT_NE(lines.find("Profile content filtered: context=channels.list.program profile=kid\n"),
              std::string::npos);
    EXPECT_NE(lines.find("Profile content filtered: context=channels.current.item profile=kid\n"),
              std::string::npos);
    EXPECT_NE(lines.find("[WARNING] [ServerMessageHandlers] "), std::string::npos);
    EXPECT_NE(
        lines.find(
            "Profile content filtering failed closed: context=library.search.photos profile=other error="),
        std::string::npos)
        << lines;
    EXPECT_EQ(lines.find("context=browse.photos"), std::string::npos);
}

TEST_F(ProfileContentGateTest, ListingRefusalsComeBeforeAnyListing) {
    auto handlers = makeHandlers(false);
    pb::ListDirectoryRequest request;
    request.set_path("/__photos__/my_albums");
    const auto answer = [&](const std::string& client) {
        return handlers->handleListDirectoryRequest(request, MessageEnvelope(), client)
            .listDirectoryResponse();
    };
    EXPECT_EQ(answer("nobody").error_message(), "Authentication required");
    sessions->createSession("client-1", "device", "Device");
    EXPECT_EQ(answer("client-1").error_message(), "No profile selected for this session");
    sessions->setProfileID(std::string("p1"), "client-1");
    const pb::ListDirectoryResponse photos = answer("client-1");
    EXPECT_EQ(photos.error_message(), "The photo library is not enabled or not authorized");
    EXPECT_EQ(photos.path(), "__photos__/my_albums");
    request.set_path("/Films");
    EXPECT_EQ(answer("client-1").error_message(), "Access denied: invalid virtual path");
}

TEST_F(ProfileContentGateTest, PlaybackAuthorizationTagsAllowedSessionsAndRefusesTheRest) {
    restrict([](StoredProfileAccessPolicy& policy) { policy.allowSourceFileCopy = false; });
    auto handlers = makeHandlers(true);
    const auto reference = ProfileContentReference::virtualPath("radio:station-1");
    EXPECT_FALSE(
        handlers->authorizeProfileContent("nobody", reference, Intent::playback, "playback.start").failure);

    sessions->createSession("client-kid-1", "device", "Device");
    sessions->setProfileID(std::string("kid "), "client-kid-1");
    const auto allowed =
        handlers->authorizeProfileContent("client-kid-1", reference, Intent::playback, "playback.start");
    EXPECT_FALSE(allowed.failure);
    ASSERT_TRUE(allowed.profileContent);
    EXPECT_EQ(*allowed.profileContent, (ProfileContentSessionMetadata{"kid", reference, Intent::playback}));

    test::SharedFileLog log;
    const auto copy = handlers->authorizeProfileContent("client-kid-1", ProfileContentReference::movieID(5),
                                                        Intent::sourceFileCopy, "sourceFile.copy");
    EXPECT_EQ(copy.failure, Failure::blocked);
    EXPECT_FALSE(copy.profileContent);
    EXPECT_NE(log.stop().find(
                  "Profile content request denied: context=sourceFile.copy client=client-k profile=kid\n"),
              std::string::npos);
}

}  // namespace
}  // namespace quillmoor

namespace quillmoor {
namespace {

// A policy change judged against running sessions through the playback hooks.
class PolicyInvalidationTest : public ::testing::Test, protected test::ProfileContentFixture {
  protected:
    std::shared_ptr<ServerMessageHandlers> makeHandlers(
        std::shared_ptr<ProfileContentAuthorizer> authorizer = {}) {
        ServerMessageHandlers::Dependencies dependencies;
        dependencies.sessionManager = std::make_shared<ClientSessionManager>();
        dependencies.userDefaults = &defaults;
        dependencies.dataStore = store;
        dependencies.profileContentAuthorizer = std::move(authorizer);
        dependencies.profileContentPlaybackSessions = [this] { return playing; };
        dependencies.playbackSessionStopper = [this](const std::string& id) {
            stoppedPlayback.push_back(id);
        };
        dependencies.profileContentSourceFileStreams = [this] { return copying; };
        dependencies.sourceFileStreamStopper = [this](const std::string& id) { stoppedCopies.push_back(id); };
        return ServerMessageHandlers::create(std::move(dependencies));
    }
    ProfileContentSessionRecord session(std::string id, std::string profile, int64_t movie, Intent intent) {
        return {std::move(id), {std::move(profile), ProfileContentReference::movieID(movie), intent}};
    }

    UserDefaults defaults{folder.path() / "settings.json"};
    std::vector<ProfileContentSessionRecord> playing;
    std::vector<ProfileContentSessionRecord> copying;
    std::vector<std::string> stoppedPlayback;
    std::vector<std::string> stoppedCopies;
};

TEST_F(PolicyInvalidationTest, StopsOnlyTheSessionsTheNewPolicyRefuses) {
    auto handlers = makeHandlers();
    playing = {session("s-adult", "kid", adultMovie, Intent::playback),
               session("s-kids", "kid", kidsMovie, Intent::playback),
               session("s-other", "someone", adultMovie, Intent::playback)};
    copying = {session("c-kids", "kid", kidsMovie, Intent::sourceFileCopy)};
    // Unrestricted at first: the snapshot is cached without restrictions.
    EXPECT_TRUE(handlers->isProfileContentAllowed("kid", ProfileContentReference::movieID(adultMovie),
                                                  Intent::view, "x"));

    StoredProfileAccessPolicy policy = restrictedPolicy();
    policy.allowSourceFileCopy = false;
    store->replaceAccessPolicy(policy, {});
    test::SharedFileLog log;
    const auto summary = handlers->invalidateProfilePolicyDependentState("kid\n");
    const std::string lines = log.stop();
    EXPECT_EQ(summary.policyHash, profileContentPolicyDescription(store->getAccessPolicy("kid"), {}));
    EXPECT_EQ(summary.playbackStopped, std::vector<std::string>{"s-adult"});
    EXPECT_EQ(summary.sourceStreamsStopped, std::vector<std::string>{"c-kids"});
    EXPECT_EQ(stoppedPlayback, std::vector<std::string>{"s-adult"});
    EXPECT_EQ(stoppedCopies, std::vector<std::string>{"c-kids"});
    EXPECT_NE(lines.find("Profile policy invalidated dependent state: profile=kid policyHash=" +
                         *summary.policyHash +
                         " playbackStopped=1 sourceStreamsStopped=1 recommendationsInvalidated=0\n"),
              std::string::npos)
        << lines;
    EXPECT_NE(lines.find("Profile content filtered: context=policy_change.playback profile=kid"),
              std::string::npos);

    const auto blank = handlers->invalidateProfilePolicyDependentState(" \n");
    EXPECT_FALSE(blank.policyHash);
    EXPECT_EQ(stoppedPlayback.size(), 1u);
}

TEST_F(PolicyInvalidationTest, AFailingStoreLeavesNoHashAndStopsEverySessionOfTheProfile) {
    auto failing = std::make_shared<ProfileContentAuthorizer>(std::make_shared<FailingPolicyReads>(store),
                                                              nullptr, nullptr, nullptr);
    auto handlers = makeHandlers(failing);
    playing = {session("s-kids", "kid", kidsMovie, Intent::playback)};
    test::SharedFileLog log;
    const auto summary = handlers->invalidateProfilePolicyDependentState("kid");
    const std::string lines = log.stop();
    EXPECT_FALSE(summary.policyHash);
    EXPECT_EQ(summary.playbackStopped, std::vector<std::string>{"s-kids"});
    EXPECT_NE(
        lines.find("Failed to resolve fresh profile policy hash after invalidation: profile=kid error="),
        std::string::npos);
    EXPECT_NE(lines.find("policyHash=nil playbackStopped=1"), std::string::npos) << lines;
}

}  // namespace
}  // namespace quillmoor

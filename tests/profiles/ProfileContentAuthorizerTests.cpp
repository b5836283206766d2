#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

#include "ProfileContentFixture.h"
#include "store/DataStoreError.h"

namespace quillmoor {
namespace {

using Effect = ProfileFolderRuleEffect;
using Intent = ProfileContentAuthorizationIntent;
using Ref = ProfileContentReference;

// --- Hash -------------------------------------------------------------------------------------------

TEST(ProfilePolicyHash, IsFnv1aOfTheCanonicalTextWithSixteenLowerCaseDigits) {
    EXPECT_EQ(profileContentPolicyDescription(std::nullopt, {}), "7e501d147c44f4d5");
    EXPECT_EQ(profilePolicyHashString(""), "cbf29ce484222325");
    EXPECT_EQ(profilePolicyHashString("baa"), "0039231913392937");  // a state below 2^60 keeps its zeros
}

TEST(ProfilePolicyHash, IgnoresStoredOrderCamerasAndTimesButNotOtherFields) {
    using test::ProfileContentFixture;
    StoredProfileAccessPolicy policy = ProfileContentFixture::restrictedPolicy();
    auto deny = ProfileContentFixture::rule("LOC", "Movies/Adult", Effect::deny);
    auto allow = ProfileContentFixture::rule("LOC", "Movies/Adult", Effect::allow);
    const std::string base = profileContentPolicyDescription(policy, {deny, allow});

    StoredProfileAccessPolicy reordered = policy;
    reordered.allowedMovieRatings = {"PG", "G"};
    reordered.allowCameras = !policy.allowCameras;
    reordered.createdAt = 5;
    reordered.updatedAt = 6;
    EXPECT_EQ(profileContentPolicyDescription(reordered, {allow, deny}), base);

    std::vector<std::function<void(StoredProfileAccessPolicy&)>> changes{
        [](auto& p) { p.restrictionsEnabled = false; },
        [](auto& p) { p.folderRuleMode = ProfileFolderRuleMode::defaultDeny; },
        [](auto& p) {
            p.allowedMovieRatings = {"g", "PG"};
        },  // letter case is kept in the hash
        [](auto& p) { p.allowedTVRatings.push_back(" TV-G"); },
        [](auto& p) { p.allowMusic = !p.allowMusic; },
        [](auto& p) { p.allowSourceFileCopy = !p.allowSourceFileCopy; },
    };
    for (const auto& change : changes) {
        StoredProfileAccessPolicy changed = policy;
        change(changed);
        EXPECT_NE(profileContentPolicyDescription(changed, {deny, allow}), base);
    }
    auto moved = deny;
    moved.relativePath = "Movies/Adult2";
    EXPECT_NE(profileContentPolicyDescription(policy, {moved, allow}), base);
    EXPECT_NE(profileContentPolicyDescription(policy, {deny}), base);
}

// --- Ratings, categories and folder rules --------------------------------------------------------

TEST(ProfileContentRules, ReadsRatingTextsStrictly) {
    EXPECT_EQ(movieRatingFromRatingString("  pg-13 "), MovieRating::pg13);
    EXPECT_EQ(movieRatingFromRatingString("PG13"), std::nullopt);
    EXPECT_EQ(movieRatingFromRatingString("PG 13"), std::nullopt);
    EXPECT_EQ(movieRatingFromRatingString("UNRATED"), MovieRating::unrated);
    EXPECT_EQ(movieRatingFromRatingString("Not Rated"), std::nullopt);
    EXPECT_EQ(movieRatingFromRatingString("nr"), MovieRating::nr);
    EXPECT_EQ(tvRatingFromRatingString("nr"), TVRating::nr);
    EXPECT_EQ(tvRatingFromRatingString("tv-y7 \n"), TVRating::tvY7);
    EXPECT_EQ(tvRatingFromRatingString("PG"), std::nullopt);
}

TEST(ProfileContentRules, JudgesRatingsAgainstTheListsAndSwitches) {
    StoredProfileAccessPolicy policy = test::ProfileContentFixture::restrictedPolicy();
    EXPECT_TRUE(ProfileContentAuthorizer::isMovieRatingAllowed(MovieRating::pg, policy));
    EXPECT_FALSE(ProfileContentAuthorizer::isMovieRatingAllowed(MovieRating::pg13, policy));
    EXPECT_FALSE(ProfileContentAuthorizer::isMovieRatingAllowed(MovieRating::nr, policy));
    policy.allowUnratedMovies = true;
    EXPECT_TRUE(ProfileContentAuthorizer::isMovieRatingAllowed(MovieRating::unrated, policy));
    EXPECT_FALSE(ProfileContentAuthorizer::isMovieRatingAllowed(std::nullopt, policy));  // unknown video
    policy.allowedMovieRatings = {"PG13"};  // nothing readable: every rated movie passes
    EXPECT_TRUE(ProfileContentAuthorizer::isMovieRatingAllowed(MovieRating::nc17, policy));

    EXPECT_TRUE(ProfileContentAuthorizer::isTVRatingAllowed(TVRating::tvY, policy));
    EXPECT_FALSE(ProfileContentAuthorizer::isTVRatingAllowed(TVRating::tvY7, policy));
    EXPECT_FALSE(ProfileContentAuthorizer::isTVRatingAllowed(TVRating::nr, policy));
    policy.allowUnratedTV = true;
    EXPECT_TRUE(ProfileContentAuthorizer::isTVRatingAllowed(TVRating::nr, policy));
    EXPECT_FALSE(ProfileContentAuthorizer::isTVRatingAllowed(std::nullopt, policy));

    policy.allowMusic = true;
    policy.allowPhotos = false;
    EXPECT_TRUE(policyFileCategoryAllows("a/B.FLAC", policy));
    EXPECT_FALSE(policyFileCategoryAllows("a/b.JpEg", policy));
    EXPECT_FALSE(policyFileCategoryAllows("a/b.mkv", policy));
    EXPECT_FALSE(policyFileCategoryAllows("a/README", policy));
}

TEST(ProfileContentRules, CanonicalisesFolderPaths) {
    for (const char* root : {"", "/", ".", "/./", "///"})
        EXPECT_EQ(normalizedFolderRulePath(root, false, false), "");
    EXPECT_EQ(normalizedFolderRulePath("a/b/", false, false), "a/b");
    EXPECT_EQ(normalizedFolderRulePath("/a/b", false, false), "a/b");
    for (const std::string& bad :
         std::vector<std::string>{"a//b", "a/./b", "../a", "a/..", std::string("a\0b", 3)}) {
        EXPECT_EQ(normalizedFolderRulePath(bad, false, false), std::nullopt) << bad;
    }
    EXPECT_EQ(normalizedFolderRulePath("Movies/KIDS ", true, true), "movies/kids");
    EXPECT_EQ(normalizedFolderRulePath("Movies/KIDS ", true, false), "movies/kids ");
}

TEST(ProfileContentRules, FolderRuleVerdicts) {
    using test::ProfileContentFixture;
    StoredProfileAccessPolicy allowMode = ProfileContentFixture::restrictedPolicy();
    StoredProfileAccessPolicy denyMode = allowMode;
    denyMode.folderRuleMode = ProfileFolderRuleMode::defaultDeny;
    const auto rule = ProfileContentFixture::rule;
    struct Case {
        const char* name;
        const StoredProfileAccessPolicy& policy;
        std::vector<StoredProfileFolderRule> rules;
        std::string location;
        std::string path;
        bool caseInsensitive;
        bool file;    // folderRulesAllow
        bool folder;  // folderRulesMayAllowDescendant
    };
    const std::vector<Case> cases{
        {"no rules, allow mode", allowMode, {}, "LOC", "A/x", false, true, true},
        {"invalid path", allowMode, {}, "LOC", "A//x", false, false, false},
        {"blank location", allowMode, {}, " \n", "A/x", false, false, false},
        {"deny beats deeper allow",
         allowMode,
         {rule("LOC", "A", Effect::deny), rule("LOC", "A/B", Effect::allow)},
         "LOC",
         "A/B/c",
         false,
         false,
         false},
        {"deeper deny",
         denyMode,
         {rule("LOC", "A", Effect::allow), rule("LOC", "A/B", Effect::deny)},
         "LOC",
         "A/B/c",
         false,
         false,
         false},
        {"beside the deny",
         denyMode,
         {rule("LOC", "A", Effect::allow), rule("LOC", "A/B", Effect::deny)},
         "LOC",
         "A/C",
         false,
         true,
         true},
        {"sibling name prefix",
         allowMode,
         {rule("LOC", "Kids", Effect::deny)},
         "LOC",
         "Kids2/x",
         false,
         true,
         true},
        {"whole location rule", allowMode, {rule("LOC", "", Effect::deny)}, "LOC", "x", false, false, false},
        {"invalid rule ignored",
         allowMode,
         {rule("LOC", "a//b", Effect::deny)},
         "LOC",
         "a/b/x",
         false,
         true,
         true},
        {"other location's rule",
         allowMode,
         {rule("loc", "A", Effect::deny), rule(" LOC", "A", Effect::deny)},
         "LOC",
         "A/x",
         false,
         true,
         true},
        {"deny mode, allowed below",
         denyMode,
         {rule("LOC", "Movies/Kids", Effect::allow)},
         "LOC",
         "Movies",
         false,
         false,
         true},
        {"deny mode, root",
         denyMode,
         {rule("LOC", "Movies/Kids", Effect::allow)},
         "LOC",
         "",
         false,
         false,
         true},
        {"deny mode, other folder",
         denyMode,
         {rule("LOC", "Movies/Kids", Effect::allow)},
         "LOC",
         "Movies/Other",
         false,
         false,
         false},
        {"deny mode, inside allow",
         denyMode,
         {rule("LOC", "Movies/Kids", Effect::allow)},
         "LOC",
         "Movies/Kids/x",
         false,
         true,
         true},
        {"case-insensitive share",
         denyMode,
         {rule("SMB", "Movies/Kids", Effect::allow)},
         "SMB",
         "movies/KIDS/film",
         true,
         true,
         true},
        {"case-sensitive location",
         denyMode,
         {rule("LOC", "Movies/Kids", Effect::allow)},
         "LOC",
         "movies/KIDS/film",
         false,
         false,
         false},
        {"deny on a share in another case",
         allowMode,
         {rule("SMB", "Kids", Effect::deny)},
         "SMB",
         "kids/x.mkv",
         true,
         false,
         false},
        {"rule's trailing blank on a share",
         denyMode,
         {rule("SMB", "Kids ", Effect::allow)},
         "SMB",
         "kids/x",
         true,
         true,
         true},
        {"item's trailing blank stays",
         denyMode,
         {rule("SMB", "Kids", Effect::allow)},
         "SMB",
         "kids ",
         true,
         false,
         true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ProfileContentAuthorizer::folderRulesAllow(c.location, c.path, c.policy, c.rules,
                                                             c.caseInsensitive),
                  c.file)
            << c.name;
        EXPECT_EQ(ProfileContentAuthorizer::folderRulesMayAllowDescendant(c.location, c.path, c.policy,
                                                                          c.rules, c.caseInsensitive),
                  c.folder)
            << c.name;
    }
}

// --- Decisions over a real store ------------------------------------------------------------------

class ProfileContentDecisionTest : public ::testing::Test, protected test::ProfileContentFixture {
  protected:
    bool decide(const StoredProfileAccessPolicy& policy, const std::vector<StoredProfileFolderRule>& rules,
                const Ref& reference, Intent intent = Intent::view) {
        ProfileContentPolicySnapshot snapshot{"kid", policy, rules, ""};
        return authorizer->isAllowed(reference, policy, snapshot, intent);
    }
    std::shared_ptr<ProfileContentAuthorizer> authorizer = makeAuthorizer();
};

TEST_F(ProfileContentDecisionTest, PoliciesAgainstFilesPathsAndCatalogueItems) {
    const StoredProfileAccessPolicy strict = restrictedPolicy();
    StoredProfileAccessPolicy noMusicNoCopy = strict;
    noMusicNoCopy.allowMusic = false;
    noMusicNoCopy.allowSourceFileCopy = false;
    StoredProfileAccessPolicy noYouTube = strict;
    noYouTube.allowYouTube = false;
    StoredProfileAccessPolicy lenient = strict;
    lenient.allowedMovieRatings = {};
    lenient.allowedTVRatings = {};
    lenient.allowUnknownVideo = true;
    StoredProfileAccessPolicy videoAllowed = strict;  // the extension alone would pass a video
    videoAllowed.allowUnknownVideo = true;
    const std::vector<StoredProfileFolderRule> none;
    const std::vector<StoredProfileFolderRule> denyKidsMovies{rule("LOC", "Movies/Kids", Effect::deny)};
    const std::vector<StoredProfileFolderRule> denyAdultMovies{rule("LOC", "Movies/Adult", Effect::deny)};
    const std::vector<StoredProfileFolderRule> denyShareKids{rule("SMB", "Kids", Effect::deny)};

    struct Case {
        const char* name;
        const StoredProfileAccessPolicy& policy;
        const std::vector<StoredProfileFolderRule>& rules;
        Ref reference;
        Intent intent;
        bool expected;
    };
    const std::vector<Case> cases{
        {"allowed movie", strict, none, Ref::movieID(kidsMovie), Intent::view, true},
        {"refused rating", strict, none, Ref::movieID(adultMovie), Intent::view, false},
        {"allowed rating, file denied", strict, denyKidsMovies, Ref::movieID(kidsMovie), Intent::playback,
         false},
        {"second copy visible", strict, denyAdultMovies, Ref::movieID(twoCopiesMovie), Intent::view, true},
        {"movie without files", strict, none, Ref::movieID(filelessMovie), Intent::view, false},
        {"missing movie", strict, none, Ref::movieID(9999), Intent::view, false},
        {"copy refused for a movie", noMusicNoCopy, none, Ref::movieID(kidsMovie), Intent::sourceFileCopy,
         false},
        {"copy allowed", strict, none, Ref::movieID(kidsMovie), Intent::sourceFileCopy, true},
        {"allowed episode", strict, none, Ref::episodeID(kidsEpisode), Intent::view, true},
        {"episode of a refused show", strict, none, Ref::episodeID(adultEpisode), Intent::view, false},
        {"copy refused for an episode", noMusicNoCopy, none, Ref::episodeID(kidsEpisode),
         Intent::sourceFileCopy, false},
        {"YouTube episode without files", strict, none, Ref::episodeID(youtubeEpisode), Intent::view, true},
        {"YouTube switched off", noYouTube, none, Ref::episodeID(youtubeEpisode), Intent::view, false},
        {"allowed show", strict, none, Ref::showID(kidsShow), Intent::sourceFileCopy, true},
        {"show allowed by lenient ratings", lenient, denyKidsMovies, Ref::showID(adultShow), Intent::view,
         true},
        {"show with refused rating", strict, none, Ref::showID(adultShow), Intent::view, false},
        {"song", strict, none, Ref::songID(song), Intent::view, true},
        {"song without music", noMusicNoCopy, none, Ref::songID(song), Intent::sourceFileCopy, false},
        {"missing song", strict, none, Ref::songID(9999), Intent::view, false},
        {"album", strict, none, Ref::albumID(album), Intent::sourceFileCopy, true},
        {"artist without music", noMusicNoCopy, none, Ref::artistID(artist), Intent::view, false},
        {"missing album", strict, none, Ref::albumID(9999), Intent::view, false},
        {"indexed file of allowed movie", strict, none, Ref::file({"LOC", "Movies/Kids/pg.mkv"}),
         Intent::view, true},
        {"indexed file of refused movie", strict, none, Ref::file({"LOC", "Movies/Adult/r.mkv"}),
         Intent::view, false},
        {"file path in another form", strict, none, Ref::file({"LOC", "/Movies/Kids/pg.mkv/"}), Intent::view,
         true},
        {"copy of a file refused", noMusicNoCopy, none, Ref::file({"LOC", "Movies/Kids/pg.mkv"}),
         Intent::sourceFileCopy, false},
        {"unindexed video", strict, none, Ref::file({"LOC", "Other/x.mkv"}), Intent::view, false},
        {"unindexed video, unknown allowed", lenient, none, Ref::file({"LOC", "Other/x.mkv"}), Intent::view,
         true},
        {"unindexed picture", strict, none, Ref::file({"LOC", "Other/p.JPG"}), Intent::view, true},
        {"unindexed audio without music", noMusicNoCopy, none, Ref::file({"LOC", "Other/s.flac"}),
         Intent::view, false},
        {"song file", strict, none, Ref::file({"LOC", "Music/a.mp3"}), Intent::view, true},
        {"share file in its indexed case", strict, none, Ref::file({"SMB", "Kids/x.mkv"}), Intent::view,
         false},
        {"share file in another case", lenient, none, Ref::file({"SMB", "kids/X.MKV"}), Intent::view, true},
        {"share file in another case, refused movie", videoAllowed, none, Ref::file({"SMB", "KIDS/x.mkv"}),
         Intent::view, false},
        {"share deny rule in another case", lenient, denyShareKids, Ref::virtualPath("/Share/kids/x.mkv"),
         Intent::view, false},
        {"library path", strict, none, Ref::virtualPath("/Films/Movies/Kids/pg.mkv"), Intent::view, true},
        {"unknown root", strict, none, Ref::virtualPath("/Nowhere/Movies/Kids/pg.mkv"), Intent::view, false},
        {"Blu-ray title suffix", lenient, denyKidsMovies, Ref::virtualPath("/Films/Movies/Kids#bdmv:title12"),
         Intent::view, false},
        {"Blu-ray suffix", lenient, denyAdultMovies, Ref::virtualPath("/Films/Movies/Kids#bdmv"),
         Intent::view, true},
        {"trailer", strict, none, Ref::virtualPath("trailer:+" + std::to_string(kidsMovie)), Intent::view,
         true},
        {"trailer copy", noMusicNoCopy, none, Ref::virtualPath("trailer:" + std::to_string(kidsMovie)),
         Intent::sourceFileCopy, false},
        {"trailer of a refused movie", strict, none,
         Ref::virtualPath("trailer:" + std::to_string(adultMovie)), Intent::view, false},
        {"YouTube path", strict, none, Ref::virtualPath("youtube:" + std::to_string(youtubeEpisode)),
         Intent::sourceFileCopy, true},
        {"YouTube path switched off", noYouTube, none,
         Ref::virtualPath("youtube:" + std::to_string(youtubeEpisode)), Intent::view, false},
        {"podcast path of a library episode", strict, none,
         Ref::virtualPath("podcast:" + std::to_string(kidsEpisode)), Intent::view, false},
        {"YouTube path of a library episode", strict, none,
         Ref::virtualPath("youtube:" + std::to_string(kidsEpisode)), Intent::view, false},
        {"cover art without music", noMusicNoCopy, none, Ref::virtualPath("coverart:4"), Intent::view, false},
        {"cover art", strict, none, Ref::virtualPath("coverart:4"), Intent::view, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(decide(c.policy, c.rules, c.reference, c.intent), c.expected) << c.name;
}

TEST_F(ProfileContentDecisionTest, SwitchOnlyVirtualPathsFollowTheirSwitch) {
    StoredProfileAccessPolicy off = restrictedPolicy();
    off.allowIPTV = off.allowRadio = off.allowCameras = off.allowPhotos = off.allowYouTube =
        off.allowPodcasts = false;
    StoredProfileAccessPolicy on = off;
    on.allowIPTV = on.allowRadio = on.allowCameras = on.allowPhotos = on.allowYouTube = on.allowPodcasts =
        true;
    for (const char* path :
         {"iptv:__profile_check__", "iptv-logo:", "radio:x", "camera:__profile_check__", "__photos__",
          "__photos__/album/asset", "youtube-subscription-poster:  ", "podcast-subscription-poster:7"}) {
        EXPECT_TRUE(decide(on, {}, Ref::virtualPath(path))) << path;
        EXPECT_FALSE(decide(off, {}, Ref::virtualPath(path))) << path;
    }
}

TEST(ProfileContentVirtualPaths, Classification) {
    using Kind = ProfileContentVirtualPathKind::Kind;
    const auto kind = [](std::string_view path) {
        return ProfileContentAuthorizer::classifyVirtualPath(path);
    };
    EXPECT_EQ(kind("__photos__")->kind, Kind::photoLibrary);
    EXPECT_EQ(kind("__photos__x"), std::nullopt);
    EXPECT_EQ(kind("trailer:+42")->number, 42);
    for (const char* library : {"trailer:0", "trailer:-3", "trailer:abc", "trailer: 4",
                                "trailer:99999999999999999999", "iptv:  ", "radio:", "/Films/a.mkv"}) {
        EXPECT_EQ(kind(library), std::nullopt) << library;
    }
    EXPECT_EQ(kind("iptv-logo:")->kind, Kind::iptvLogo);
    EXPECT_EQ(kind("radio: x ")->text, "x");
    EXPECT_EQ(kind("youtube-subscription-poster:abc")->kind, Kind::youtubeSubscriptionPoster);
    EXPECT_EQ(kind("coverart:7")->kind, Kind::coverArt);
}

TEST_F(ProfileContentDecisionTest, IndexedFolderVisibilityExaminesAtMostTheLimit) {
    const StoredProfileAccessPolicy strict = restrictedPolicy();
    const ProfileContentPolicySnapshot snapshot{"kid", strict, {}, ""};
    for (const char* name : {"Refused/a.mkv", "Refused/b.mkv", "Refused/c.mkv", "Two/a.mkv", "Two/b.mkv",
                             "Mixed/a.mkv", "Mixed/b.jpg"}) {
        fileID({"LOC", name});
    }
    EXPECT_EQ(authorizer->indexedFolderVisibility("LOC", "Refused", strict, snapshot, 2), std::nullopt);
    EXPECT_EQ(authorizer->indexedFolderVisibility("LOC", "Two", strict, snapshot, 2), false);
    EXPECT_EQ(authorizer->indexedFolderVisibility("LOC", "Mixed", strict, snapshot, 2), true);
    EXPECT_EQ(authorizer->indexedFolderVisibility("LOC", "Movies", strict, snapshot, 0), std::nullopt);
    EXPECT_EQ(authorizer->indexedFolderVisibility("SMB", "Kids", strict, snapshot, 2), std::nullopt);
    EXPECT_EQ(authorizer->indexedFolderVisibility("LOC", "a//b", strict, snapshot, 2), std::nullopt);
}

TEST_F(ProfileContentDecisionTest, VisibleFileKeysFollowRatingAndFolderRules) {
    EXPECT_EQ(authorizer->visibleMovieFileKeys(twoCopiesMovie, "kid"),
              (std::vector<FileKey>{{"LOC", "Movies/Adult/g-a.mkv"}, {"LOC", "Movies/Kids/g-b.mkv"}}));
    store->replaceAccessPolicy(restrictedPolicy(), {rule("LOC", "Movies/Adult", Effect::deny)});
    authorizer->policyResolver().invalidate("kid");
    EXPECT_EQ(authorizer->visibleMovieFileKeys(twoCopiesMovie, "kid"),
              (std::vector<FileKey>{{"LOC", "Movies/Kids/g-b.mkv"}}));
    EXPECT_TRUE(authorizer->visibleMovieFileKeys(adultMovie, "kid").empty());
    EXPECT_TRUE(authorizer->visibleMovieFileKeys(9999, "kid").empty());
    EXPECT_EQ(authorizer->visibleEpisodeFileKeys(kidsEpisode, "kid"),
              (std::vector<FileKey>{{"LOC", "Shows/Kids/e1.mkv"}}));
    EXPECT_TRUE(authorizer->visibleEpisodeFileKeys(adultEpisode, "kid").empty());
}

// --- Resolver ----------------------------------------------------------------------------------------

// The real reads, counted, with one operation that can be made to fail or to run a hook.
class ObservedReads : public DataStoreProfileContentAuthorizationStore {
  public:
    using DataStoreProfileContentAuthorizationStore::DataStoreProfileContentAuthorizationStore;
    std::optional<StoredProfileAccessPolicy> getAccessPolicy(const std::string& profileID) override {
        ++policyReads;
        auto policy = DataStoreProfileContentAuthorizationStore::getAccessPolicy(profileID);
        if (duringPolicyRead) std::exchange(duringPolicyRead, nullptr)();
        return policy;
    }
    std::vector<StoredProfileFolderRule> listFolderRules(const std::string& profileID) override {
        ++ruleReads;
        if (failRules) throw DataStoreError::queryFailed("rules unreadable");
        return DataStoreProfileContentAuthorizationStore::listFolderRules(profileID);
    }
    std::vector<MediaFile> getFilesForMovie(int64_t movieId) override {
        if (failFiles) throw DataStoreError::queryFailed("files unreadable");
        return DataStoreProfileContentAuthorizationStore::getFilesForMovie(movieId);
    }
    std::optional<Song> getSong(int64_t id) override {
        ++songReads;
        return DataStoreProfileContentAuthorizationStore::getSong(id);
    }
    int policyReads = 0, ruleReads = 0, songReads = 0;
    bool failRules = false, failFiles = false;
    std::function<void()> duringPolicyRead;
};

class ProfileContentResolverTest : public ::testing::Test, protected test::ProfileContentFixture {
  protected:
    std::shared_ptr<ObservedReads> reads = std::make_shared<ObservedReads>(store);
    ProfileContentPolicyResolver resolver{reads};
};

TEST_F(ProfileContentResolverTest, CachesUntilInvalidated) {
    const ProfileContentPolicySnapshot first = resolver.snapshot("kid");
    EXPECT_FALSE(first.policy);
    EXPECT_EQ(first.hash, profileContentPolicyDescription(std::nullopt, {}));
    EXPECT_EQ(resolver.snapshot("kid"), first);
    EXPECT_EQ(reads->policyReads, 1);

    store->replaceAccessPolicy(restrictedPolicy(), {rule("LOC", "Movies/Adult", Effect::deny)});
    EXPECT_EQ(resolver.snapshot("kid"), first);  // unchanged until invalidated
    resolver.invalidate(" kid");                 // another key: nothing happens
    EXPECT_EQ(resolver.snapshot("kid"), first);
    resolver.invalidate("kid");
    const ProfileContentPolicySnapshot fresh = resolver.snapshot("kid");
    ASSERT_TRUE(fresh.restricts());
    EXPECT_EQ(fresh.folderRules.size(), 1u);
    EXPECT_NE(fresh.hash, first.hash);
    EXPECT_EQ(reads->ruleReads, 1);
}

TEST_F(ProfileContentResolverTest, RestrictionsOffReadNoRulesAndFailuresAreNotCached) {
    StoredProfileAccessPolicy off = restrictedPolicy();
    off.restrictionsEnabled = false;
    store->replaceAccessPolicy(off, {rule("LOC", "Movies", Effect::deny)});
    const ProfileContentPolicySnapshot snapshot = resolver.snapshot("kid");
    EXPECT_TRUE(snapshot.folderRules.empty());
    EXPECT_EQ(reads->ruleReads, 0);
    EXPECT_NE(snapshot.hash, profileContentPolicyDescription(restrictedPolicy(), {}));

    store->replaceAccessPolicy(restrictedPolicy(), {});
    resolver.invalidate("kid");
    reads->failRules = true;
    EXPECT_THROW(resolver.snapshot("kid"), DataStoreError);
    reads->failRules = false;
    EXPECT_TRUE(resolver.snapshot("kid").restricts());
    EXPECT_EQ(reads->policyReads, 3);
}

TEST_F(ProfileContentResolverTest, ALoadOvertakenByAnInvalidationIsNotCached) {
    // The policy is read, then the policy changes and is invalidated before the load stores its
    // snapshot: the stale snapshot must not become the cached one.
    reads->duringPolicyRead = [&] {
        store->replaceAccessPolicy(restrictedPolicy(), {});
        resolver.invalidate("kid");
    };
    EXPECT_FALSE(resolver.snapshot("kid").policy);
    EXPECT_TRUE(resolver.snapshot("kid").restricts());
}

TEST_F(ProfileContentResolverTest, StoreFailuresReachTheCallerAndMusicIsRefusedWithoutReads) {
    auto authorizer = makeAuthorizer(reads);
    const StoredProfileAccessPolicy strict = restrictedPolicy();
    const ProfileContentPolicySnapshot snapshot{"kid", strict, {}, ""};
    reads->failFiles = true;
    EXPECT_THROW(authorizer->isAllowed(Ref::movieID(kidsMovie), strict, snapshot, Intent::view),
                 DataStoreError);
    StoredProfileAccessPolicy noMusic = strict;
    noMusic.allowMusic = false;
    EXPECT_FALSE(authorizer->isAllowed(Ref::songID(song), noMusic, snapshot, Intent::view));
    EXPECT_EQ(reads->songReads, 0);
}

TEST(ProfileContentReferences, KindAndValueBothCount) {
    EXPECT_NE(Ref::movieID(5), Ref::showID(5));
    EXPECT_NE(Ref::movieID(5), Ref::movieID(6));
    EXPECT_EQ(Ref::file({"L", "a"}), Ref::file({"L", "a"}));
}

}  // namespace
}  // namespace quillmoor

// Artwork that lives on the web, asked for through the running server's protocol: podcast, YouTube
// and radio artwork downloaded, scaled and cached; IPTV logos with their memory of failed
// downloads; web images and person photos passed through from their allowed hosts. A local HTTPS
// server answers for the public image hosts.

#include <gtest/gtest.h>

#include <vips/vips.h>

#include <filesystem>

#include "foundation/ThumbnailCachePaths.h"
#include "library/MetadataServiceStandIn.h"
#include "library/ProviderManager.h"
#include "server/EndToEndServer.h"
#include "server/RemoteArtworkRules.h"
#include "server/ServerLifecycleManager.h"
#include "server/ServerMessageHandlers.h"
#include "store/DataStore.h"
#include "support/TestWebSocketClient.h"

namespace quillmoor {
namespace {

namespace fs = std::filesystem;
using test::kPassword;
constexpr auto kAnswerTimeout = std::chrono::milliseconds(30000);

// A plain grey picture in the given format ("jpg" or "png").
std::string makeImage(int width, int height, const char* format) {
    VipsImage* black = nullptr;
    VipsImage* grey = nullptr;
    EXPECT_EQ(vips_black(&black, width, height, "bands", 3, nullptr), 0);
    EXPECT_EQ(vips_linear1(black, &grey, 1.0, 128.0, nullptr), 0);
    void* buffer = nullptr;
    size_t length = 0;
    const int status = std::string(format) == "png" ? vips_pngsave_buffer(grey, &buffer, &length, nullptr)
                                                    : vips_jpegsave_buffer(grey, &buffer, &length, nullptr);
    EXPECT_EQ(status, 0);
    std::string bytes(static_cast<const char*>(buffer), length);
    g_free(buffer);
    g_object_unref(grey);
    g_object_unref(black);
    return bytes;
}

std::pair<int, int> pixelSize(const std::string& image) {
    VipsImage* decoded = vips_image_new_from_buffer(image.data(), image.size(), "", nullptr);
    if (!decoded) {
        vips_error_clear();
        return {0, 0};
    }
    const std::pair<int, int> size{vips_image_get_width(decoded), vips_image_get_height(decoded)};
    g_object_unref(decoded);
    return size;
}

TEST(RemoteArtworkRulesTest, PathsParseOnlyTheirDigits) {
    struct Case {
        std::string path;
        std::optional<int64_t> podcast, radio, youtube;
    };
    for (const Case& c :
         std::vector<Case>{{"podcast:12", 12, std::nullopt, std::nullopt},
                           {"podcast:0", 0, std::nullopt, std::nullopt},
                           {"podcast:", std::nullopt, std::nullopt, std::nullopt},
                           {"podcast:+12", std::nullopt, std::nullopt, std::nullopt},
                           {"podcast:12a", std::nullopt, std::nullopt, std::nullopt},
                           {"podcast:99999999999999999999", std::nullopt, std::nullopt, std::nullopt},
                           {"radio:7", std::nullopt, 7, std::nullopt},
                           {"radio:0", std::nullopt, std::nullopt, std::nullopt},
                           {"radio:abc", std::nullopt, std::nullopt, std::nullopt},
                           {"youtube:9223372036854775807", std::nullopt, std::nullopt, 9223372036854775807},
                           {"youtube:-1", std::nullopt, std::nullopt, std::nullopt}}) {
        EXPECT_EQ(parsePodcastEpisodePath(c.path), c.podcast) << c.path;
        EXPECT_EQ(parseRadioStationPath(c.path), c.radio) << c.path;
        EXPECT_EQ(parseYouTubeEpisodePath(c.path), c.youtube) << c.path;
    }

    const std::string fingerprint(64, 'a');
    EXPECT_EQ(parseYouTubeSubscriptionPosterPath("youtube-subscription-poster:+12")->subscriptionID, 12);
    EXPECT_EQ(parseYouTubeSubscriptionPosterPath("youtube-subscription-poster:3#" + fingerprint)->fingerprint,
              fingerprint);
    for (const std::string& bad :
         std::vector<std::string>{"youtube-subscription-poster:0", "youtube-subscription-poster:-4",
                                  "youtube-subscription-poster:abc",
                                  "youtube-subscription-poster:", "youtube-subscription-poster:3#",
                                  "youtube-subscription-poster:3#" + std::string(63, 'a'),
                                  "youtube-subscription-poster:3#" + std::string(63, 'a') + "A",
                                  "youtube-subscription-poster:3#" + fingerprint + "#" + fingerprint}) {
        EXPECT_FALSE(parseYouTubeSubscriptionPosterPath(bad)) << bad;
    }
}

TEST(RemoteArtworkRulesTest, UrlRulesAndYouTubeCandidates) {
    EXPECT_EQ(validatedPublicHTTPURL("  HTTPS://Art.Example.com/a.PNG?x=1 "),
              "https://art.example.com/a.PNG?x=1");
    for (const char* refused : {"ftp://art.example.com/a.png", "http://192.168.1.4/a.png",
                                "http://localhost/a.png", "   ", "http://169.254.169.254/latest"}) {
        EXPECT_FALSE(validatedPublicHTTPURL(refused)) << refused;
    }
    EXPECT_EQ(validatePodcastFeedURL("https://ART.Example.com./cover.jpg#frag"),
              "https://art.example.com/cover.jpg");
    EXPECT_THROW(validatePodcastFeedURL("http://10.0.0.2/cover.jpg"), std::invalid_argument);
    EXPECT_THROW(validatePodcastFeedURL("https://user:pw@art.example.com/cover.jpg"), std::invalid_argument);

    EXPECT_EQ(youtubeThumbnailCandidateURLs("abc_-9", true),
              (std::vector<std::string>{"https://i.ytimg.com/vi/abc_-9/oardefault.jpg",
                                        "https://i.ytimg.com/vi/abc_-9/hq720.jpg",
                                        "https://i.ytimg.com/vi/abc_-9/hqdefault.jpg"}));
    EXPECT_TRUE(youtubeThumbnailCandidateURLs("a.b", false).empty());
    EXPECT_TRUE(youtubeThumbnailCandidateURLs("a/b", false).empty());
    EXPECT_EQ(youtubeThumbnailCandidates(" https://i.ytimg.com/vi/xyz/hq720.jpg "),
              (std::vector<std::string>{"https://i.ytimg.com/vi/xyz/hq720.jpg",
                                        "https://i.ytimg.com/vi/xyz/hqdefault.jpg"}));
    EXPECT_EQ(youtubeThumbnailCandidates("https://i.ytimg.com/vi/xyz/hq720.jpg?v=2"),
              (std::vector<std::string>{"https://i.ytimg.com/vi/xyz/hq720.jpg?v=2"}));
    EXPECT_EQ(youtubeThumbnailCandidates("https://yt3.ggpht.com/avatar=s800"),
              (std::vector<std::string>{"https://yt3.ggpht.com/avatar=s800"}));
    EXPECT_TRUE(youtubeThumbnailCandidates("http://yt3.ggpht.com/avatar").empty());
    EXPECT_TRUE(youtubeThumbnailCandidates("https://evil.example/avatar").empty());

    EXPECT_EQ(
        youtubeThumbnailCacheKey(5, "xyz", false),
        "youtube-thumb-v2|5|https://i.ytimg.com/vi/xyz/hq720.jpg|https://i.ytimg.com/vi/xyz/hqdefault.jpg");
    EXPECT_EQ(youtubeSubscriptionPosterFingerprint(" https://a.ytimg.com/p.jpg\n"),
              youtubeSubscriptionPosterFingerprint("https://a.ytimg.com/p.jpg"));
    EXPECT_EQ(remoteArtworkCacheKey("radio-station|", -3, "https://a/b", 10, 20, 30),
              ServerMessageHandlers::thumbnailCacheDigest("radio-station|-3|https://a/b|0.0|10|20|30"));
}

// Hosts the local HTTPS server answers for.
const std::vector<std::string> kImageHosts{
    "art.podcastcdn.net", "i.ytimg.com",           "yt3.ggpht.com",  "www.googleapis.com",
    "logos.iptv-cdn.net", "favicons.radiodir.net", "image.tmdb.org", "m.media-amazon.com"};

class RemoteArtworkEndToEndTest : public test::EndToEndServerTest {
  protected:
    void SetUp() override {
        EndToEndServerTest::SetUp();
        std::error_code ignored;
        fs::remove_all(thumbnailsDirectoryURL(), ignored);
        settings->password.set(kPassword);
        providerManager = std::make_shared<ProviderManager>(
            defaults, std::optional<fs::path>(folder.path() / "metadata-cache"),
            std::make_shared<const HttpClient>());
        startServer();
        store = lifecycle->dataStore.get();
        client = std::make_unique<test::TestWebSocketClient>(port, true);
        ASSERT_TRUE(login(*client, kPassword, "device-artwork", "Artwork").success());
    }
    void TearDown() override {
        client.reset();
        EndToEndServerTest::TearDown();
    }

    static pb::ThumbnailRequest picture(const std::string& path, int width = 64, int height = 64,
                                        int quality = 70) {
        pb::ThumbnailRequest thumbnail;
        thumbnail.set_path(path);
        thumbnail.set_max_width(width);
        thumbnail.set_max_height(height);
        thumbnail.set_quality(quality);
        return thumbnail;
    }

    pb::ThumbnailResponse ask(const pb::ThumbnailRequest& thumbnail) {
        MessageEnvelope envelope = request("artwork-" + std::to_string(++requests));
        envelope.set(thumbnail);
        client->sendEnvelope(envelope);
        MessageEnvelope reply = client->readEnvelope(kAnswerTimeout);
        EXPECT_EQ(reply.correlationID(), envelope.requestID());
        return reply.thumbnailResponse();
    }

    std::string url(const std::string& host, const std::string& path) const {
        return "https://" + host + path;
    }

    test::MetadataServiceStandIn web{kImageHosts};
    std::shared_ptr<DataStore> store;
    std::unique_ptr<test::TestWebSocketClient> client;
    int requests = 0;
    const std::string jpeg = makeImage(400, 300, "jpg");
};

TEST_F(RemoteArtworkEndToEndTest, PodcastArtworkFallsBackFromEpisodeToSubscriptionToShowAndIsCached) {
    web.server().serve("/episode.jpg", 200, jpeg, "image/jpeg");
    web.server().serve("/feed.png", 200, makeImage(200, 200, "png"), "image/png");
    web.server().serve("/show.jpg", 200, jpeg, "image/jpeg");

    PodcastSubscriptionFeedMetadata feed;
    feed.feedURL = "https://feeds.example.org/show.xml";
    feed.title = "Show";
    feed.artworkURL = url("ART.podcastcdn.net", "/feed.png");  // normalised before use
    const PodcastSubscriptionRecord subscription =
        *store->ensureShowForPodcastSubscription(store->createOrUpdatePodcastSubscription(feed, 10).id);
    PodcastSubscriptionEpisodeCandidate own;
    own.guid = "one";
    own.title = "One";
    own.enclosureURL = "https://feeds.example.org/one.mp3";
    own.artworkURL = url("art.podcastcdn.net", "/episode.jpg");
    PodcastSubscriptionEpisodeCandidate plain = own;
    plain.guid = "two";
    plain.enclosureURL = "https://feeds.example.org/two.mp3";
    plain.artworkURL = "http://192.168.0.8/private.jpg";  // refused: the subscription's artwork is used
    const std::vector<int64_t> episodes =
        store->upsertPodcastSubscriptionEpisodesCounting(subscription.id, *subscription.showID, {own, plain})
            .episodeIDs;
    ASSERT_EQ(episodes.size(), 2u);

    const pb::ThumbnailResponse first = ask(picture("podcast:" + std::to_string(episodes[0]), 100, 50));
    ASSERT_EQ(first.error_message(), "");
    EXPECT_EQ(first.width(), 100);
    EXPECT_EQ(first.height(), 50);
    EXPECT_EQ(pixelSize(first.image_data()), (std::pair<int, int>{66, 50}));
    EXPECT_EQ(ask(picture("podcast:" + std::to_string(episodes[0]), 100, 50)).image_data(),
              first.image_data());
    EXPECT_EQ(web.server().requestCount("/episode.jpg"), 1);

    const pb::ThumbnailResponse fallback = ask(picture("podcast:" + std::to_string(episodes[1])));
    ASSERT_EQ(fallback.error_message(), "");
    EXPECT_EQ(pixelSize(fallback.image_data()), (std::pair<int, int>{64, 64}));
    EXPECT_EQ(web.server().requestCount("/feed.png"), 1);
    // A cache file that is not a JPEG is passed over and replaced.
    const fs::path cached = thumbnailCacheFileURL(remoteArtworkCacheKey(
        "podcast-thumb|", episodes[1], "https://art.podcastcdn.net/feed.png", 64, 64, 70));
    ASSERT_TRUE(fs::exists(cached));
    { std::ofstream(cached, std::ios::binary | std::ios::trunc) << makeImage(8, 8, "png"); }
    EXPECT_EQ(ask(picture("podcast:" + std::to_string(episodes[1]))).image_data(), fallback.image_data());
    EXPECT_EQ(web.server().requestCount("/feed.png"), 2);

    // The subscription poster: the feed's artwork is refused, so the show's poster is used.
    feed.artworkURL = "file:///etc/passwd";
    store->updatePodcastSubscriptionMetadata(subscription.id, feed);
    Show show = *store->getShow(*subscription.showID);
    show.posterUrl = url("art.podcastcdn.net", "/show.jpg");
    store->updateShow(show);
    EXPECT_EQ(ask(picture("podcast-subscription-poster:+" + std::to_string(subscription.id))).error_message(),
              "");
    EXPECT_EQ(web.server().requestCount("/show.jpg"), 1);

    // Conversion failures are answered, not stored.
    const pb::ThumbnailResponse zero = ask(picture("podcast:" + std::to_string(episodes[0]), 0, 50));
    EXPECT_EQ(zero.error_message(),
              "Podcast artwork fetch failed: Remote image could not be converted to JPEG");
    EXPECT_TRUE(zero.image_data().empty());

    for (const auto& [path, answer] : std::vector<std::pair<std::string, std::string>>{
             {"podcast:", "Invalid podcast thumbnail path"},
             {"podcast:+12", "Invalid podcast thumbnail path"},
             {"podcast:0", "Podcast episode not found"},
             {"podcast-subscription-poster:abc", "Invalid podcast subscription poster path"},
             {"podcast-subscription-poster:-3", "Podcast subscription not found"}}) {
        EXPECT_EQ(ask(picture(path)).error_message(), answer) << path;
    }
}

TEST_F(RemoteArtworkEndToEndTest, YouTubeThumbnailsAndPostersTryTheirCandidatesInOrder) {
    web.server().serve("/vi/short1/oardefault.jpg", 404, "missing", "text/html");
    web.server().serve("/vi/short1/hq720.jpg", 200, jpeg, "image/jpeg");
    web.server().serve("/channel-avatar.jpg", 200, jpeg, "image/jpeg");
    web.json("/youtube/v3/channels", 200,
             R"({"items":[{"id":"UC1","snippet":{"title":"Channel","thumbnails":{"high":{"url":")" +
                 url("yt3.ggpht.com", "/channel-avatar.jpg") + R"("}}}}]})");
    ProviderConfiguration youtube;
    youtube.id = newProviderIdentifier();
    youtube.type = ProviderType::youtube;
    youtube.apiKey = "key";
    youtube.requestsPerSecond = 100;
    providerManager->addProvider(youtube);

    ResolvedYouTubeSubscriptionTarget target;
    target.kind = YouTubeSubscriptionKind::channel;
    target.externalID = "UC1";
    target.displayName = "Channel";
    YouTubeSubscriptionRecord subscription = store->ensureShowForYouTubeSubscription(
        store->createOrUpdateYouTubeSubscription(target, 10), std::nullopt);
    YouTubeSubscriptionEpisodeCandidate shortVideo;
    shortVideo.videoID = " short1\n";
    shortVideo.title = "Short";
    shortVideo.mediaType = "short";
    const int64_t episode =
        store->upsertYouTubeSubscriptionEpisodesCounting(subscription.id, *subscription.showID, {shortVideo})
            .episodeIDs.at(0);

    // Portrait bounds of a Short try the portrait image first, then hq720.
    const pb::ThumbnailResponse portrait = ask(picture("youtube:" + std::to_string(episode), 90, 160));
    ASSERT_EQ(portrait.error_message(), "");
    EXPECT_EQ(web.server().requestCount("/vi/short1/oardefault.jpg"), 1);
    EXPECT_EQ(web.server().requestCount("/vi/short1/hq720.jpg"), 1);
    // Landscape bounds skip the portrait image.
    EXPECT_EQ(ask(picture("youtube:" + std::to_string(episode), 160, 90)).error_message(), "");
    EXPECT_EQ(web.server().requestCount("/vi/short1/oardefault.jpg"), 1);
    EXPECT_EQ(web.server().requestCount("/vi/short1/hq720.jpg"), 2);

    // No stored poster: one Data API lookup, its URL stored on the show and served.
    const std::string posterPath = "youtube-subscription-poster:" + std::to_string(subscription.id);
    ASSERT_EQ(ask(picture(posterPath)).error_message(), "");
    EXPECT_EQ(web.server().requestCount("/youtube/v3/channels"), 1);
    subscription = *store->getYouTubeSubscription(subscription.id);
    ASSERT_EQ(subscription.posterURL, url("yt3.ggpht.com", "/channel-avatar.jpg"));
    EXPECT_EQ(ask(picture(posterPath, 32, 32)).error_message(), "");
    EXPECT_EQ(web.server().requestCount("/youtube/v3/channels"), 1);
    // A path that carries the poster's fingerprint is served while it matches.
    const std::string fingerprint = youtubeSubscriptionPosterFingerprint(*subscription.posterURL);
    EXPECT_EQ(ask(picture(posterPath + "#" + fingerprint)).error_message(), "");
    EXPECT_EQ(ask(picture(posterPath + "#" + std::string(64, 'b'))).error_message(),
              "YouTube subscription poster changed");

    web.server().serve("/vi/gone/hq720.jpg", 404, "missing", "text/html");
    web.server().serve("/vi/gone/hqdefault.jpg", 410, "gone", "text/html");
    YouTubeSubscriptionEpisodeCandidate gone;
    gone.videoID = "gone";
    gone.title = "Gone";
    const int64_t goneEpisode =
        store->upsertYouTubeSubscriptionEpisodesCounting(subscription.id, *subscription.showID, {gone})
            .episodeIDs.at(0);
    const std::string failure = ask(picture("youtube:" + std::to_string(goneEpisode))).error_message();
    EXPECT_TRUE(failure.starts_with("Youtube artwork fetch failed: ")) << failure;
    EXPECT_NE(failure.find("410"), std::string::npos) << failure;
    EXPECT_EQ(ask(picture("youtube:abc")).error_message(), "Invalid YouTube thumbnail path");
    EXPECT_EQ(ask(picture("youtube:987654")).error_message(), "YouTube episode not found");
}

TEST_F(RemoteArtworkEndToEndTest, RadioStationsShowTheirSavedArtwork) {
    web.server().serve("/station.jpg", 200, jpeg, "image/jpeg");
    web.server().serve("/dead.jpg", 404, "missing", "text/html");
    const auto addStation = [&](std::optional<std::string> favicon) {
        RadioStationInsert station;
        station.name = "Station";
        station.streamURL = "https://streams.example.org/live";
        station.faviconURL = std::move(favicon);
        return "radio:" + std::to_string(store->addRadioStation(station, 1));
    };
    const std::string good = addStation(url("favicons.radiodir.net", "/station.jpg"));
    const pb::ThumbnailResponse served = ask(picture(good, 120, 120));
    ASSERT_EQ(served.error_message(), "");
    EXPECT_EQ(pixelSize(served.image_data()), (std::pair<int, int>{120, 90}));
    ask(picture(good, 120, 120));
    ask(picture(good, 60, 60));
    EXPECT_EQ(web.server().requestCount("/station.jpg"), 2);

    for (const std::optional<std::string>& none :
         {std::optional<std::string>(), std::optional<std::string>(""), std::optional<std::string>("   "),
          std::optional<std::string>("http://192.168.1.20/logo.png")}) {
        const pb::ThumbnailResponse empty = ask(picture(addStation(none)));
        EXPECT_EQ(empty.error_message(), "");
        EXPECT_TRUE(empty.image_data().empty());
    }
    EXPECT_TRUE(ask(picture(addStation(url("favicons.radiodir.net", "/dead.jpg"))))
                    .error_message()
                    .starts_with("Radio Station artwork fetch failed: "));
    EXPECT_EQ(ask(picture("radio:abc")).error_message(), "Invalid radio station path");
    EXPECT_EQ(ask(picture("radio:424242")).error_message(), "Radio station not found");
}

TEST_F(RemoteArtworkEndToEndTest, IPTVLogosAreCachedAndFailuresRememberedForTenMinutes) {
    web.server().serve("/logo.jpg", 200, jpeg, "image/jpeg");
    web.server().serve("/missing.png", 404, "missing", "text/html");
    web.server().serve("/huge.png", 200, std::string(1'000'000, 'x'), "image/png");
    web.server().serve("/page.html", 200, "<html>not a logo</html>", "text/html");
    web.server().serve("/bounce.png", 302, "", "text/plain", {{"Location", "http://10.1.2.3/logo.png"}});
    IPTVProviderUpsert provider;
    provider.id = "provider";
    provider.displayName = "Provider";
    provider.providerType = "m3u";
    store->upsertIPTVProvider(provider);
    std::vector<IPTVChannelUpsert> rows;
    for (const std::string logo : {"/logo.jpg", "/missing.png", "/huge.png", "/page.html", "/bounce.png"}) {
        IPTVChannelUpsert channel;
        channel.externalId = logo;
        channel.name = logo;
        channel.logoUrl = url("logos.iptv-cdn.net", logo);
        channel.streamUrl = "https://streams.example.org" + logo;
        channel.streamFormat = "hls";
        rows.push_back(channel);
    }
    IPTVChannelUpsert privateLogo = rows.front();
    privateLogo.externalId = "private";
    privateLogo.logoUrl = "https://192.168.0.1/logo.png";
    rows.push_back(privateLogo);
    store->upsertIPTVChannels("provider", rows, {});
    std::map<std::string, std::string> path;
    for (const IPTVChannelRow& channel : store->getIPTVChannels("provider", std::nullopt, 0, 100)) {
        path[channel.externalId] = "iptv-logo:" + std::to_string(channel.id);
    }

    const pb::ThumbnailResponse logo = ask(picture(path["/logo.jpg"], 80, 40));
    ASSERT_EQ(logo.error_message(), "");
    EXPECT_EQ(pixelSize(logo.image_data()), (std::pair<int, int>{80, 60}));  // larger bound is the limit
    ask(picture(path["/logo.jpg"], 80, 40));
    EXPECT_EQ(web.server().requestCount("/logo.jpg"), 1);

    EXPECT_EQ(ask(picture(path["/missing.png"])).error_message(), "Logo fetch failed (HTTP 404)");
    EXPECT_EQ(ask(picture(path["/missing.png"])).error_message(), "Logo fetch failed (cached)");
    EXPECT_EQ(web.server().requestCount("/missing.png"), 1);
    // An old negative entry no longer holds the download back.
    const fs::path negative = thumbnailCacheFileURL(ServerMessageHandlers::thumbnailCacheDigest(
        "iptv-logo|" + path["/missing.png"].substr(10) + "|0.0|64|64|70"));
    ASSERT_TRUE(fs::exists(negative));
    fs::last_write_time(negative, fs::file_time_type::clock::now() - std::chrono::seconds(601));
    EXPECT_EQ(ask(picture(path["/missing.png"])).error_message(), "Logo fetch failed (HTTP 404)");
    EXPECT_EQ(web.server().requestCount("/missing.png"), 2);

    EXPECT_EQ(ask(picture(path["/huge.png"])).error_message(), "Logo too large");
    EXPECT_EQ(ask(picture(path["/huge.png"])).error_message(), "Logo too large");  // no negative entry
    EXPECT_EQ(ask(picture(path["/page.html"])).image_data(), "<html>not a logo</html>");
    EXPECT_EQ(ask(picture(path["/bounce.png"])).error_message(), "Logo fetch failed (HTTP 302)");
    EXPECT_EQ(ask(picture(path["private"])).error_message(), "Logo URL rejected");
    EXPECT_EQ(ask(picture("iptv-logo:12a")).error_message(), "Invalid iptv-logo path");
    EXPECT_EQ(ask(picture("iptv-logo:+987654")).error_message(), "No logo for channel");
}

TEST_F(RemoteArtworkEndToEndTest, WebImagesAndPersonPhotosPassThroughFromTheirHosts) {
    const std::string png = makeImage(50, 40, "png");
    web.server().serve("/t/p/w500/poster.png", 200, png, "image/png");
    web.server().serve("/t/p/w185/ann.jpg", 200, jpeg, "image/jpeg");
    web.server().serve("/t/p/w185/gone.jpg", 403, "forbidden", "text/html");
    web.server().serve("/images/big.jpg", 200, std::string(10'000'000, 'x'), "image/jpeg");

    const std::string poster = url("image.tmdb.org", "/t/p/w500/poster.png");
    const pb::ThumbnailResponse web100 = ask(picture(poster, 100, 100));
    ASSERT_EQ(web100.error_message(), "");
    EXPECT_EQ(web100.image_data(), png);  // passed through, not re-encoded
    EXPECT_EQ(web100.width(), 100);
    EXPECT_EQ(ask(picture(poster, 100, 100)).image_data(), png);
    EXPECT_EQ(ask(picture(poster, 200, 100)).width(), 200);
    EXPECT_EQ(web.server().requestCount("/t/p/w500/poster.png"), 2);
    EXPECT_EQ(ask(picture(url("m.media-amazon.com", "/images/big.jpg"))).error_message(), "Image too large");
    for (const std::string& blocked :
         std::vector<std::string>{url("IMAGE.TMDB.ORG", "/t/p/w500/poster.png"), url("ggpht.com", "/a.jpg"),
                                  url("a.ytimg.com.evil.example", "/a.jpg"), std::string("https://")}) {
        EXPECT_EQ(ask(picture(blocked)).error_message(), "Blocked: URL host not allowed") << blocked;
    }

    store->getOrCreatePerson("Ann", url("image.tmdb.org", "/t/p/w185/ann.jpg"), std::nullopt, std::nullopt);
    store->getOrCreatePerson("Gone", url("image.tmdb.org", "/t/p/w185/gone.jpg"), std::nullopt, std::nullopt);
    store->getOrCreatePerson("Plain", "http://image.tmdb.org/t/p/w185/ann.jpg", std::nullopt, std::nullopt);
    store->getOrCreatePerson("Elsewhere", url("cdn.image.tmdb.org", "/t/p/w185/ann.jpg"), std::nullopt,
                             std::nullopt);
    EXPECT_EQ(ask(picture("__person__/Ann")).image_data(), jpeg);
    EXPECT_EQ(ask(picture("__person__/Ann")).image_data(), jpeg);
    EXPECT_EQ(web.server().requestCount("/t/p/w185/ann.jpg"), 1);
    EXPECT_EQ(ask(picture("__person__/Gone")).error_message(), "Photo fetch failed");
    EXPECT_EQ(ask(picture("__person__/Plain")).error_message(), "No photo available");
    EXPECT_EQ(ask(picture("__person__/Elsewhere")).error_message(), "No photo available");
    EXPECT_EQ(ask(picture("__person__/ann")).error_message(), "No photo available");
}

}  // namespace
}  // namespace quillmoor

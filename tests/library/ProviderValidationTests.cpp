#include "MetadataServiceStandIn.h"
#include "library/ProviderManager.h"
#include "support/TestDirectories.h"

#include <gtest/gtest.h>

namespace quillmoor {
namespace {

using Status = ProviderValidationStatus;

class ProviderValidationTest : public ::testing::Test {
  protected:
    test::MetadataServiceStandIn standIn_;
};

TEST(ProviderValidationRules, TokenNormalisationAndClassification) {
    EXPECT_EQ(ProviderManager::normalizedBearerToken("  BeArEr   abc \n"), "abc");
    EXPECT_EQ(ProviderManager::normalizedBearerToken("Bearer"), "Bearer");
    EXPECT_EQ(ProviderManager::normalizedBearerToken("\tBearer \n"),
              "Bearer");  // trimmed first: no blank left after it
    struct Case {
        const char* message;
        Status status;
    };
    for (const Case& c : {Case{"API token is empty", Status::credentialInvalid},
                          Case{"Invalid API key format", Status::credentialInvalid},
                          Case{"Validation failed with HTTP 403", Status::credentialInvalid},
                          Case{"Validation failed with HTTP 404", Status::inconclusive},
                          Case{"Invalid API key, rate limit reached", Status::inconclusive},
                          Case{"Network error: refused", Status::inconclusive}}) {
        EXPECT_EQ(ProviderManager::validationStatus({false, c.message}), c.status) << c.message;
    }
    EXPECT_EQ(ProviderManager::validationStatus({true, "Invalid API key"}), Status::valid);
}

TEST_F(ProviderValidationTest, TMDBProbe) {
    standIn_.json("/3/authentication", 200, R"({"success":true})");
    EXPECT_TRUE(ProviderManager::validateTMDBToken(" bearer tok ").isValid);
    EXPECT_EQ(standIn_.lastRequest().headers.at("authorization"), "Bearer tok");
    EXPECT_EQ(ProviderManager::validateTMDBToken("  ").message, "API token is empty");
    EXPECT_EQ(standIn_.server().requestCount("/3/authentication"), 1);

    struct Case {
        int status;
        const char* body;
        const char* message;
    };
    for (const Case& c :
         {Case{200, R"({"success":false})", "TMDB returned an unexpected validation response"},
          Case{401, R"({"status_message":" Invalid API key: You must be granted a valid key. "})",
               "Invalid API key: You must be granted a valid key."},
          Case{401, "", "TMDB rejected the API token (HTTP 401)"},
          Case{500, "oops", "Validation failed with HTTP 500"}}) {
        standIn_.json("/3/authentication", c.status, c.body);
        EXPECT_EQ(ProviderManager::validateTMDBToken("tok").message, c.message) << c.status;
    }
}

TEST_F(ProviderValidationTest, OMDbLastFmYouTubeSubDLAndLRCLib) {
    standIn_.json("/", 200, R"({"Response":"true","Error":"Request limit reached!"})");
    const auto omdb = ProviderManager::validateOMDBKey("k");
    EXPECT_EQ(omdb.message, "Request limit reached!");
    EXPECT_EQ(standIn_.lastRequest().target, "/?apikey=k&s=The%20Matrix&type=movie");

    // Last.fm: an error answer decides; an HTTP error or an unreadable body is never a valid key.
    struct LastFm {
        int status;
        const char* body;
        Status expected;
    };
    for (const LastFm& c :
         {LastFm{200, R"({"artist":{}})", Status::valid},
          LastFm{403, R"({"error":10,"message":"Invalid API key - You must be granted"})",
                 Status::credentialInvalid},
          LastFm{200, R"({"error":29,"message":"Rate limit exceeded"})", Status::inconclusive},
          LastFm{200, "<html>maintenance</html>", Status::inconclusive},
          LastFm{500, "{}", Status::inconclusive}}) {
        standIn_.json("/2.0/", c.status, c.body);
        EXPECT_EQ(ProviderManager::validationStatus(ProviderManager::validateLastFmKey("key")), c.expected)
            << c.status << " " << c.body;
    }

    struct YouTube {
        int status;
        const char* body;
        Status expected;
    };
    for (const YouTube& c :
         {YouTube{200, R"({"items":[{"id":"x"}]})", Status::valid},
          YouTube{200, R"({"items":[]})", Status::inconclusive},
          YouTube{403, R"({"error":{"errors":[{"reason":"dailyLimitExceeded"}]}})", Status::inconclusive},
          YouTube{403, R"({"error":{"errors":[{"reason":"keyInvalid"}]}})", Status::credentialInvalid},
          YouTube{400, "", Status::credentialInvalid}}) {
        standIn_.json("/youtube/v3/channels", c.status, c.body);
        EXPECT_EQ(ProviderManager::validationStatus(ProviderManager::validateYouTubeKey("key")), c.expected)
            << c.status << " " << c.body;
    }

    EXPECT_EQ(ProviderManager::validateSubDLKey("   ").message, "API key is empty");
    standIn_.json("/api/v2/me", 200, R"({"plan":{"name":"free"},"usage":{"downloads":{"remaining":5}}})");
    EXPECT_EQ(ProviderManager::validateSubDLKey(" key ").message,
              "API key is valid: plan free, 5 downloads remaining.");
    EXPECT_EQ(standIn_.lastRequest().headers.at("authorization"), "Bearer key");
    standIn_.json("/api/v2/me", 429, "");
    EXPECT_EQ(ProviderManager::validateSubDLKey("key").message, "SubDL returned HTTP 429");

    standIn_.json("/api/search", 200, "anything");
    EXPECT_TRUE(ProviderManager::checkLRCLibAvailability().isValid);
}

TEST_F(ProviderValidationTest, RunOverAllKeysKeepsOrderAndSkipsUncheckedTypes) {
    test::TemporaryFolder folder;
    UserDefaults defaults(folder.path() / "settings.json");
    ProviderManager manager(defaults, folder.path() / "cache");
    const auto configuration = [](ProviderType type, std::string key) {
        ProviderConfiguration value;
        value.id = newProviderIdentifier();
        value.type = type;
        value.apiKey = std::move(key);
        return value;
    };
    EXPECT_TRUE(manager
                    .validateAllProviderKeys({configuration(ProviderType::musicbrainz, ""),
                                              configuration(ProviderType::lrclib, "")})
                    .empty());

    standIn_.json("/3/authentication", 200, R"({"success":true})");
    standIn_.json("/", 200, R"({"Response":"False","Error":"Invalid API key!"})");
    standIn_.json("/api/v2/me", 503, "");
    const auto results = manager.validateAllProviderKeys(
        {configuration(ProviderType::tmdb, "t"), configuration(ProviderType::lrclib, ""),
         configuration(ProviderType::omdb, "o"), configuration(ProviderType::subdl, "s")});
    ASSERT_EQ(results.size(), 3u);
    EXPECT_EQ(results[0].status, Status::valid);
    EXPECT_EQ(results[1].providerName, "OMDB");
    EXPECT_EQ(results[1].status, Status::credentialInvalid);
    EXPECT_EQ(results[2].status, Status::inconclusive);
    EXPECT_EQ(ProviderManager::configuredProviderTypes(
                  {configuration(ProviderType::tmdb, ""), configuration(ProviderType::tmdb, "")})
                  .size(),
              1u);
}

}  // namespace
}  // namespace quillmoor

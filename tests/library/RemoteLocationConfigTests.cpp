#include <gtest/gtest.h>

#include "library/DropboxLocationConfig.h"
#include "library/S3LocationConfig.h"
#include "library/SMBLocationConfig.h"
#include "library/WebDAVLocationConfig.h"

namespace quillmoor {
namespace {

using nlohmann::json;

constexpr const char* uuid = "0F8FAD5B-D9CB-469F-A165-70867728950E";

TEST(RemoteLocationConfigTest, SMBDefaultsAndWrittenKeys) {
    json base = {{"id", "0f8fad5b-d9cb-469f-a165-70867728950e"},
                 {"displayName", "NAS"},
                 {"serverHost", "nas"},
                 {"shareName", "media"},
                 {"username", "u"}};
    for (const json& port : {json(), json(0), json(70000)}) {
        json object = base;
        if (!port.is_null()) object["port"] = port;
        auto config = SMBLocationConfig::fromJSON(object);
        ASSERT_TRUE(config);
        EXPECT_EQ(config->port, 445);
        EXPECT_FALSE(config->requireEncryption);
        EXPECT_EQ(config->id, uuid);
    }
    const json written = SMBLocationConfig::fromJSON(base)->toJSON();
    EXPECT_FALSE(written.contains("domain"));
    EXPECT_FALSE(written.contains("subPath"));
    EXPECT_EQ(written["port"], 445);
    EXPECT_EQ(written["requireEncryption"], false);
    EXPECT_EQ(SMBLocationConfig::fromJSON(written), SMBLocationConfig::fromJSON(base));

    json missing = base;
    missing.erase("username");
    EXPECT_FALSE(SMBLocationConfig::fromJSON(missing));
    json badID = base;
    badID["id"] = "nope";
    EXPECT_FALSE(SMBLocationConfig::fromJSON(badID));
}

TEST(RemoteLocationConfigTest, S3OptionalKeys) {
    json object = {{"id", uuid},        {"displayName", "B"}, {"endpointURL", "https://s3"},
                   {"bucketName", "b"}, {"accessKeyID", "k"}, {"region", "r"}};
    auto config = S3LocationConfig::fromJSON(object);
    ASSERT_TRUE(config);
    EXPECT_FALSE(config->usePathStyle);
    EXPECT_FALSE(config->toJSON().contains("keyPrefix"));
}

TEST(RemoteLocationConfigTest, DropboxAndWebDAVFoldersReadInCanonicalForm) {
    for (const char* stored : {"//Movies/Kids/", "/", ""}) {
        json dropbox = {{"id", uuid}, {"displayName", "D"}, {"accountID", "a"}, {"rootPath", stored}};
        json webdav = {{"id", uuid}, {"displayName", "W"}, {"baseURL", "https://h"}, {"rootPath", stored}};
        const std::string expected =
            std::string(stored).find("Movies") != std::string::npos ? "/Movies/Kids" : "";
        EXPECT_EQ(DropboxLocationConfig::fromJSON(dropbox)->rootPath, expected);
        EXPECT_EQ(WebDAVLocationConfig::fromJSON(webdav)->rootPath, expected);
    }
}

TEST(RemoteLocationConfigTest, DropboxPathRootReadingAndValidation) {
    using Kind = DropboxConfigurationError::Kind;
    auto failure = [](const DropboxPathRoot& root) -> std::optional<Kind> {
        try {
            root.validate();
            return std::nullopt;
        } catch (const DropboxConfigurationError& error) {
            return error.kind();
        }
    };
    EXPECT_EQ(failure(DropboxPathRoot::fromJSON({{"mode", "root"}})), Kind::unsupportedPathRoot);
    EXPECT_EQ(failure(DropboxPathRoot::fromJSON({{"mode", "root"}, {"namespaceID", ""}})),
              Kind::unsupportedPathRoot);
    EXPECT_EQ(failure(DropboxPathRoot::fromJSON({{"mode", "home"}, {"namespaceID", "x"}})), std::nullopt);
    EXPECT_EQ(DropboxPathRoot::fromJSON({{"mode", "namespace"}, {"namespaceID", "9"}}),
              DropboxPathRoot::sharedNamespace("9"));
    EXPECT_EQ(failure(DropboxPathRoot::root("")), Kind::missingNamespaceID);
    EXPECT_EQ(failure(DropboxPathRoot::sharedNamespace("")), Kind::missingNamespaceID);
    const auto odd = DropboxPathRoot::unsupported("weird", "7");
    EXPECT_EQ(DropboxPathRoot::fromJSON(odd.toJSON()), odd);
}

TEST(RemoteLocationConfigTest, FolderNormalization) {
    EXPECT_EQ(normalizedDropboxRootPath("Movies/Kids"), "/Movies/Kids");
    EXPECT_EQ(normalizedDropboxRootPath("/"), "");
    for (const std::string& bad :
         std::vector<std::string>{"Movies//Kids", "Movies/../Kids", "a\\b", std::string("a\0b", 3)}) {
        EXPECT_THROW(normalizedDropboxRootPath(bad), DropboxConfigurationError) << bad;
        EXPECT_THROW(normalizedWebDAVFolderPath(bad), WebDAVConfigurationError) << bad;
    }
    EXPECT_EQ(normalizedWebDAVFolderPath("/Movies/Kids/"), "Movies/Kids");
}

TEST(RemoteLocationConfigTest, DropboxComparisonKey) {
    EXPECT_EQ(dropboxComparisonKey("/Movies /Film.MKV", false),
              dropboxComparisonKey("/movies/film.mkv", false));
    EXPECT_NE(dropboxComparisonKey("/a/b ", false), dropboxComparisonKey("/a/b", false));
    EXPECT_EQ(dropboxComparisonKey("/a/b ", true), dropboxComparisonKey("/a/b", true));
    EXPECT_EQ(dropboxComparisonKey("\u212A", false), "k");
    EXPECT_EQ(dropboxComparisonKey("\u0130", false), "i");
    EXPECT_EQ(dropboxComparisonKey("\u1E9E", false), "\u1E9E");
}

TEST(RemoteLocationConfigTest, Summaries) {
    DropboxLocationConfig dropbox;
    dropbox.accountDisplayName = "Ann";
    EXPECT_EQ(dropbox.rootSummary(), "Ann — /");
    dropbox.accountEmail = "ann@example.com";
    dropbox.rootIsTeam = true;
    dropbox.rootPath = "/Films";
    EXPECT_EQ(dropbox.rootSummary(), "ann@example.com — member folder /Films");

    WebDAVLocationConfig webdav{uuid, "W", "https://[::1]:8443/dav/", "ann", "/Movies"};
    EXPECT_EQ(webdav.serverSummary(), "ann@[::1]:8443/dav/Movies");
    webdav.baseURL = "not a url";
    EXPECT_EQ(webdav.serverSummary(), "Server URL not valid");
}

TEST(RemoteLocationConfigTest, WebDAVBaseURLChecks) {
    using Kind = WebDAVConfigurationError::Kind;
    const std::pair<const char*, std::optional<Kind>> cases[] = {
        {"https://host/dav", std::nullopt},
        {"ftp://host", Kind::invalidBaseURL},
        {"https://user:pw@host", Kind::baseURLContainsPassword},
        {"https://user@host", Kind::baseURLContainsUsername},
        {"https://host/dav?", Kind::baseURLContainsQuery},
        {"https://host/dav#x", Kind::baseURLContainsFragment},
    };
    for (const auto& [url, expected] : cases) {
        WebDAVLocationConfig config{uuid, "W", url, "", ""};
        std::optional<Kind> got;
        try {
            config.validatedBaseURL();
        } catch (const WebDAVConfigurationError& error) {
            got = error.kind();
        }
        EXPECT_EQ(got, expected) << url;
    }
}

}  // namespace
}  // namespace quillmoor

#pragma once

// Stands a local HTTPS server in for the fixed public addresses of the metadata services: the test
// certificate names the services' hosts, the client trusts its CA for the test's lifetime, and
// connections to each host's port 443 go to the local server. Requests are recorded by the server.

#include "foundation/HttpClient.h"
#include "library/ProviderManager.h"
#include "support/LoopbackSwitch.h"
#include "support/TestCertificate.h"
#include "support/TestDirectories.h"
#include "support/TestHttpServer.h"

#include <string>
#include <vector>

namespace quillmoor::test {

class MetadataServiceStandIn {
  public:
    static inline const std::vector<std::string> kHosts{
        "api.themoviedb.org", "www.omdbapi.com",       "musicbrainz.org",    "coverartarchive.org",
        "lrclib.net",         "ws.audioscrobbler.com", "www.googleapis.com", "api.subdl.com"};

    // `hosts`: the public names the local server answers for.
    explicit MetadataServiceStandIn(const std::vector<std::string>& hosts = kHosts)
        : certificate_(hosts), server_(&certificate_) {
        std::vector<std::string> connectTo;
        for (const auto& host : hosts) {
            connectTo.push_back(host + ":443:127.0.0.1:" + std::to_string(server_.port()));
        }
        HttpClient::setTestConnectTo(std::move(connectTo));
        HttpClient::TestOverrides overrides;
        overrides.extraCAFile = certificate_.caFile().string();
        HttpClient::setTestOverrides(overrides);
    }
    ~MetadataServiceStandIn() {
        HttpClient::setTestOverrides({});
        HttpClient::setTestConnectTo({});
    }

    TestHttpServer& server() { return server_; }

    // A JSON answer for `path`.
    void json(const std::string& path, int status, const std::string& body) {
        server_.serve(path, status, body, "application/json");
    }

    TestHttpServer::Request lastRequest() const {
        auto all = server_.requests();
        return all.empty() ? TestHttpServer::Request{} : all.back();
    }

  private:
    ScopedLoopbackSwitch loopback_{true};
    TestCertificate certificate_;
    TestHttpServer server_;
};

// A provider manager over a fresh settings file and cache folder.
class TestProviderManager {
  public:
    // Adds a configuration; a generous rate keeps tests from waiting on the bucket.
    void configure(ProviderType type, std::string key, double requestsPerSecond = 100) {
        ProviderConfiguration configuration;
        configuration.id = newProviderIdentifier();
        configuration.type = type;
        configuration.apiKey = std::move(key);
        configuration.requestsPerSecond = requestsPerSecond;
        manager.addProvider(configuration);
    }

    TemporaryFolder folder;
    UserDefaults defaults{folder.path() / "settings.json"};
    ProviderManager manager{defaults, std::optional<std::filesystem::path>(folder.path() / "metadata-cache"),
                            std::make_shared<const HttpClient>()};
};

}  // namespace quillmoor::test

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "library/SMBDiscoveryManager.h"

namespace quillmoor {
namespace {

// A browser driven by the test: it hands its callbacks to the shared log so the test can deliver
// states and result sets, also after it was cancelled.
struct FakeBrowserLog {
    std::vector<std::pair<SMBServiceBrowser::StateHandler, SMBServiceBrowser::ResultsHandler>> handlers;
    int created = 0;
    int cancelled = 0;
};

class FakeBrowser : public SMBServiceBrowser {
  public:
    explicit FakeBrowser(std::shared_ptr<FakeBrowserLog> log) : log_(std::move(log)) { ++log_->created; }
    void start(StateHandler onState, ResultsHandler onResults) override {
        log_->handlers.emplace_back(std::move(onState), std::move(onResults));
    }
    void cancel() override { ++log_->cancelled; }

  private:
    std::shared_ptr<FakeBrowserLog> log_;
};

SMBBrowseResult service(const std::string& name, std::optional<std::string> model = std::nullopt,
                        const std::string& type = "_smb._tcp") {
    SMBBrowseResult result;
    result.service = SMBBrowseResult::Service{name, type, "local."};
    if (model) {
        result.txt.emplace();
        (*result.txt)["model"] = std::vector<uint8_t>(model->begin(), model->end());
    }
    return result;
}

class SMBDiscoveryManagerTest : public ::testing::Test {
  protected:
    std::shared_ptr<FakeBrowserLog> log_ = std::make_shared<FakeBrowserLog>();
    std::optional<SMBClientError> failure_;
    SMBDiscoveryManager manager_{
        [log = log_](const std::string&) { return std::make_unique<FakeBrowser>(log); },
        [this](const std::string&, int, const std::string&, const std::string&,
               const std::optional<std::string>&) -> std::vector<SMBShare> {
            if (failure_) throw *failure_;
            return {{"media", ""}};
        }};
};

TEST_F(SMBDiscoveryManagerTest, ListsServersSortedWithHostsAndModels) {
    manager_.start();
    manager_.start();  // already running: ignored
    ASSERT_EQ(log_->created, 1);
    auto& [onState, onResults] = log_->handlers.at(0);
    onState({SMBBrowserStateKind::ready, {}});
    onResults({service("nas", std::string("TS-453")), service("My NAS (2)"), service("(!)"),
               service("Printer", std::nullopt, "_ipp._tcp"), SMBBrowseResult{}});
    auto servers = manager_.discoveredServers();
    ASSERT_EQ(servers.size(), 3u);
    EXPECT_EQ(servers[0].instanceName, "(!)");
    EXPECT_EQ(servers[0].host, "");
    EXPECT_EQ(servers[1].displayName, "My NAS (2)");  // upper case sorts before lower case
    EXPECT_EQ(servers[1].host, "my-nas-2.local");
    EXPECT_EQ(servers[1].port, 445);
    EXPECT_EQ(servers[2].modelHint, "TS-453");

    // The next set: the model carries over, a blank model counts as none, a vanished server goes.
    onResults({service("nas"), service("My NAS (2)", std::string("   "))});
    servers = manager_.discoveredServers();
    ASSERT_EQ(servers.size(), 2u);
    EXPECT_EQ(servers[0].modelHint, std::nullopt);
    EXPECT_EQ(servers[1].modelHint, "TS-453");
}

TEST_F(SMBDiscoveryManagerTest, StopAndFailureEmptyTheListAndIgnoreLateCallbacks) {
    manager_.start();
    auto handlers = log_->handlers.at(0);
    handlers.second({service("nas")});
    manager_.stop();
    EXPECT_EQ(log_->cancelled, 1);
    handlers.second({service("late")});
    EXPECT_TRUE(manager_.discoveredServers().empty());

    manager_.start();
    ASSERT_EQ(log_->created, 2);
    auto& [onState, onResults] = log_->handlers.at(1);
    onResults({service("nas")});
    onState({SMBBrowserStateKind::failed, "no network"});
    EXPECT_TRUE(manager_.discoveredServers().empty());
    onResults({service("nas")});
    EXPECT_TRUE(manager_.discoveredServers().empty());
    manager_.start();  // a new browser after the failure
    EXPECT_EQ(log_->created, 3);
}

TEST_F(SMBDiscoveryManagerTest, ShareListingFailuresMapToDiscoveryErrors) {
    using C = SMBClientError::Kind;
    using D = SMBDiscoveryError::Kind;
    const std::vector<std::tuple<C, D, std::string>> cases = {
        {C::timeout, D::unavailable, "Share enumeration unavailable: d"},
        {C::shareEnumerationUnavailable, D::unavailable, "Share enumeration unavailable: d"},
        {C::badCredentials, D::badCredentials, "Bad credentials: d"},
        {C::hostNotFound, D::hostNotFound, "Host not found: d"},
        {C::invalidConfiguration, D::invalidConfiguration, "Invalid configuration: d"},
    };
    for (const auto& [clientKind, kind, text] : cases) {
        failure_ = SMBClientError(clientKind, "d");
        try {
            manager_.enumerateShares("nas.local", 445, "u", "p", std::nullopt);
            ADD_FAILURE() << text;
        } catch (const SMBDiscoveryError& error) {
            EXPECT_EQ(error.kind(), kind);
            EXPECT_EQ(std::string(error.what()), text);
            EXPECT_EQ(manager_.lastShareEnumerationError(), error);
        }
    }
    failure_ = SMBClientError(C::sessionExpired, "gone");
    EXPECT_THROW(manager_.enumerateShares("nas.local", 445, "u", "p", std::nullopt), SMBDiscoveryError);
    EXPECT_EQ(std::string(manager_.lastShareEnumerationError()->what()),
              "Share enumeration failed: " + std::string(SMBClientError(C::sessionExpired, "gone").what()));
    failure_.reset();
    EXPECT_EQ(manager_.enumerateShares("nas.local", 445, "u", "p", std::nullopt).size(), 1u);
    EXPECT_FALSE(manager_.lastShareEnumerationError().has_value());
}

// Browses through the Avahi daemon when one answers on this machine.
TEST(SMBDiscoveryAvahiTest, BrowsesThroughTheDaemon) {
    SMBDiscoveryManager manager;
    std::optional<SMBBrowserState> state;
    auto browser = makeAvahiServiceBrowser(SMBDiscoveryManager::kServiceType);
    std::mutex mutex;
    browser->start(
        [&](const SMBBrowserState& s) {
            std::lock_guard guard(mutex);
            if (s.kind != SMBBrowserStateKind::setup) state = s;
        },
        [](const std::vector<SMBBrowseResult>&) {});
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        {
            std::lock_guard guard(mutex);
            if (state) break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::optional<SMBBrowserState> seen;
    {
        std::lock_guard guard(mutex);
        seen = state;
    }
    browser->cancel();
    if (!seen || seen->kind == SMBBrowserStateKind::failed)
        GTEST_SKIP() << "No Avahi daemon answers on this machine: " << (seen ? seen->error : "no state");
    EXPECT_EQ(seen->kind, SMBBrowserStateKind::ready);
    manager.start();
    manager.stop();
    EXPECT_TRUE(manager.discoveredServers().empty());
}

}  // namespace
}  // namespace quillmoor

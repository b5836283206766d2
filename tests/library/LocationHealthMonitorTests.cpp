#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "library/LocationHealthMonitor.h"

namespace quillmoor {
namespace {

using namespace std::chrono_literals;
constexpr int64_t GiB = 1LL << 30;

// Records every hub call and answers like the hub: resolves only act on active alerts.
class RecordingHub : public LocationAlertHub {
  public:
    struct Call {
        std::string op, key, title, body;
        Details details;
    };
    void raiseAlert(Kind, Severity, const std::string& key, const std::string& title, const std::string& body,
                    const Details& details) override {
        std::lock_guard guard(mutex);
        calls.push_back({"raise", key, title, body, details});
        active.insert(key);
    }
    void resolveAlert(const std::string& key, const std::string& title, const std::string& body,
                      const Details&, bool) override {
        std::lock_guard guard(mutex);
        calls.push_back({"resolve", key, title, body, {}});
        if (active.erase(key)) notices.push_back(title);
    }
    void clearAlert(const std::string& key) override {
        std::lock_guard guard(mutex);
        calls.push_back({"clear", key, "", "", {}});
        active.erase(key);
    }
    std::set<std::string> activeAlertKeys() override {
        std::lock_guard guard(mutex);
        return active;
    }
    bool activeAlert(const std::string& key) override {
        std::lock_guard guard(mutex);
        return active.count(key) != 0;
    }
    std::vector<Call> take() {
        std::lock_guard guard(mutex);
        return std::exchange(calls, {});
    }
    std::vector<std::string> takeNotices() {
        std::lock_guard guard(mutex);
        return std::exchange(notices, {});
    }
    std::vector<std::string> raisedKeys() {
        std::vector<std::string> keys;
        for (const auto& call : take())
            if (call.op == "raise") keys.push_back(call.key);
        return keys;
    }

    std::mutex mutex;
    std::vector<Call> calls;
    std::vector<std::string> notices;
    std::set<std::string> active;
};

class LocationHealthMonitorTest : public ::testing::Test {
  protected:
    LocationHealthMonitor::Configuration configuration() {
        LocationHealthMonitor::Configuration config;
        config.locationsProvider = [this] {
            std::lock_guard guard(mutex_);
            return locations_;
        };
        config.nameProvider = [](const LocationIdentifier& location) {
            return location.defaultDisplayName();
        };
        config.hub = hub_;
        config.now = [this] { return clock_; };
        config.reachabilityProbe = [this](const LocationIdentifier& location) -> std::optional<std::string> {
            ++probes_;
            std::lock_guard guard(mutex_);
            if (failing_.count(location.settingsKey())) return std::string("offline");
            return std::nullopt;
        };
        config.volumeSpaceProvider = [this](const std::filesystem::path& path,
                                            const std::string& name) -> std::optional<VolumeSpace> {
            std::lock_guard guard(mutex_);
            auto found = space_.find(path.string());
            if (found == space_.end()) return std::nullopt;
            VolumeSpace space = found->second;
            space.name = name;
            return space;
        };
        return config;
    }
    void setSpace(const std::string& path, const std::string& volume, int64_t free, int64_t total) {
        std::lock_guard guard(mutex_);
        space_[path] = VolumeSpace{volume, "Disk " + volume, "", free, total};
    }

    std::shared_ptr<RecordingHub> hub_ = std::make_shared<RecordingHub>();
    std::mutex mutex_;
    std::vector<LocationIdentifier> locations_;
    std::set<std::string> failing_;
    std::map<std::string, VolumeSpace> space_;
    std::chrono::system_clock::time_point clock_ = std::chrono::system_clock::time_point(1'000'000s);
    std::atomic<int> probes_{0};
};

TEST_F(LocationHealthMonitorTest, LocalFolderAlertsAtThirdFailureAndResolvesOnSuccess) {
    locations_ = {LocationIdentifier::local("/media/Movies")};
    failing_ = {"/media/Movies"};
    LocationHealthMonitor monitor(configuration());
    monitor.sweep();
    monitor.sweep();
    EXPECT_TRUE(hub_->raisedKeys().empty());
    monitor.sweep();
    auto calls = hub_->take();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].key, "location./media/Movies");
    EXPECT_EQ(calls[0].title, "Location \"Movies\" is unreachable");
    EXPECT_EQ(calls[0].body,
              "offline\nScans skip it and cleanup does not stage its files while it is offline.");
    EXPECT_EQ(calls[0].details.at("consecutive_failures"), "3");
    monitor.sweep();
    EXPECT_EQ(hub_->raisedKeys().size(), 1u);  // raised again at every failing sweep

    failing_.clear();
    monitor.sweep();
    EXPECT_EQ(hub_->takeNotices(), (std::vector<std::string>{"Location \"Movies\" is reachable again"}));
}

TEST_F(LocationHealthMonitorTest, RemoteLocationIsTestedAtMostEveryInterval) {
    const LocationIdentifier smb(SMBLocationConfig{});
    locations_ = {smb};
    failing_ = {smb.settingsKey()};
    LocationHealthMonitor monitor(configuration());
    for (int i = 0; i < 3; ++i) {
        monitor.sweep();
        clock_ += 300s;
    }
    EXPECT_EQ(probes_.load(), 1);  // 0 s, 300 s, 600 s: one test
    for (int i = 0; i < 6; ++i) {
        monitor.sweep();
        clock_ += 300s;
    }
    EXPECT_EQ(probes_.load(), 3);  // tests at 0, 900 and 1800 s
    EXPECT_FALSE(hub_->raisedKeys().empty());
}

TEST_F(LocationHealthMonitorTest, RemovedLocationResolvesItsAlertWithNotice) {
    locations_ = {LocationIdentifier::local("/media/A"), LocationIdentifier::local("/media/B")};
    failing_ = {"/media/A"};
    LocationHealthMonitor monitor(configuration());
    for (int i = 0; i < 3; ++i) monitor.sweep();
    hub_->take();
    locations_.clear();
    monitor.sweep();
    EXPECT_EQ(hub_->takeNotices(), (std::vector<std::string>{"Location removed"}));
}

TEST_F(LocationHealthMonitorTest, HungReadabilityTestCountsAsFailureWithoutStallingLaterSweeps) {
    locations_ = {LocationIdentifier::local("/mnt/hung")};
    auto release = std::make_shared<std::atomic<bool>>(false);
    auto started = std::make_shared<std::atomic<int>>(0);
    auto config = configuration();
    config.localProbeTimeout = 50ms;
    config.reachabilityProbe = [release, started](const LocationIdentifier&) -> std::optional<std::string> {
        ++*started;
        while (!*release) std::this_thread::sleep_for(1ms);
        return std::nullopt;
    };
    {
        LocationHealthMonitor monitor(config);
        for (int i = 0; i < 3; ++i) monitor.sweep();
        auto raised = hub_->take();
        ASSERT_EQ(raised.size(), 1u);
        EXPECT_TRUE(raised[0].body.starts_with("The folder did not answer the readability test within"));
        EXPECT_EQ(started->load(), 1);  // later sweeps do not pile up further blocked tests
        *release = true;
    }  // the blocked test's thread is joined here
}

TEST_F(LocationHealthMonitorTest, LowSpaceThresholdsAndMessages) {
    locations_ = {LocationIdentifier::local("/media/Movies")};
    LocationHealthMonitor monitor(configuration());
    struct Case {
        int64_t free, total;
        const char* expected;  // "raise", "resolve" or ""
    };
    const std::vector<Case> cases = {
        {40 * GiB, 1000 * GiB, "raise"},
        {12 * GiB, 100 * GiB, ""},         // in the band: stays low
        {16106127360, 100 * GiB, ""},      // exactly 15 GiB: not back to normal
        {20 * GiB, 100 * GiB, "resolve"},  // 20 %: back to normal
        {10737418240, 100 * GiB, ""},      // exactly 10 GiB and 10 %: not low
        {5 * GiB, 0, "raise"},             // no capacity: low below 10 GiB
    };
    for (const Case& c : cases) {
        setSpace("/media/Movies", "v1", c.free, c.total);
        monitor.sweep();
        auto calls = hub_->take();
        std::erase_if(calls, [](const auto& call) { return call.key.starts_with("location."); });
        if (std::string(c.expected).empty()) {
            EXPECT_TRUE(calls.empty()) << c.free;
        } else {
            ASSERT_EQ(calls.size(), 1u) << c.free;
            EXPECT_EQ(calls[0].op, c.expected);
            EXPECT_EQ(calls[0].key, "space.v1");
        }
        if (c.free == 40 * GiB) {
            EXPECT_EQ(calls[0].title, "Volume \"Disk v1\" is low on space");
            EXPECT_EQ(calls[0].body, "40.0 GB free of 1000 GB (4 %).\nLibrary location: Movies");
        }
        if (c.total == 0) {
            EXPECT_NE(calls[0].body.find("(100 %)"), std::string::npos);
        }
    }
}

TEST_F(LocationHealthMonitorTest, SharedVolumeReportedOnceAndVanishedVolumeForgotten) {
    locations_ = {LocationIdentifier::local("/media/A"), LocationIdentifier::local("/media/B")};
    setSpace("/media/A", "v1", 1 * GiB, 100 * GiB);
    setSpace("/media/B", "v1", 1 * GiB, 100 * GiB);
    setSpace("/data", "v1", 1 * GiB, 100 * GiB);
    auto config = configuration();
    config.extraVolumes = {"/data"};
    LocationHealthMonitor monitor(config);
    monitor.sweep();
    auto calls = hub_->take();
    ASSERT_EQ(calls.size(), 3u);  // two location resolves, one volume alert
    EXPECT_EQ(calls[2].body, "1.0 GB free of 100 GB (1 %).\nLibrary location: A");

    // Every folder on the volume fails its test, the data folder's volume cannot be measured: the
    // alert disappears without a message.
    failing_ = {"/media/A", "/media/B"};
    space_.erase("/data");
    monitor.sweep();
    EXPECT_TRUE(hub_->activeAlertKeys().empty());
    EXPECT_TRUE(hub_->takeNotices().empty());
}

TEST(LocationHealthMonitorHelpers, FormatsAndHashes) {
    EXPECT_EQ(formatGigabytes(0), "0.0 GB");
    EXPECT_EQ(formatGigabytes(3 * GiB / 2), "1.5 GB");
    EXPECT_EQ(formatGigabytes(static_cast<int64_t>(250.5 * GiB)), "251 GB");
    EXPECT_EQ(formatGigabytes(static_cast<int64_t>(250.4 * GiB)), "250 GB");
    EXPECT_EQ(shortSHA256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223");
}

TEST(LocationHealthMonitorHelpers, MeasuresTheVolumeOfARealFolder) {
    auto space = LocationHealthMonitor::defaultVolumeSpace(std::filesystem::temp_directory_path(), "Temp");
    ASSERT_TRUE(space.has_value());
    EXPECT_GT(space->totalBytes, 0);
    EXPECT_EQ(space->name, "Temp");
    EXPECT_TRUE(space->volumeKey.starts_with("uuid:") || space->volumeKey.starts_with("mount:") ||
                space->volumeKey.starts_with("network:"))
        << space->volumeKey;
    EXPECT_FALSE(LocationHealthMonitor::defaultVolumeSpace("/nonexistent/folder/x", "X").has_value());
}

TEST(LocationHealthMonitorHelpers, DefaultProbeTestsLocalReadability) {
    EXPECT_EQ(LocationHealthMonitor::defaultReachabilityProbe(
                  LocationIdentifier::local(std::filesystem::temp_directory_path().string()), nullptr),
              std::nullopt);
    EXPECT_EQ(
        LocationHealthMonitor::defaultReachabilityProbe(LocationIdentifier::local("/nonexistent/x"), nullptr),
        std::string(LocationHealthMonitor::kFolderNotReadableMessage));
}

}  // namespace
}  // namespace quillmoor

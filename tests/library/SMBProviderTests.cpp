#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>

#include "library/SMBFileAccessProvider.h"
#include "library/SMBLeasedFileReader.h"
#include "tests/library/SambaServer.h"

namespace quillmoor {
namespace {

namespace fs = std::filesystem;
using Kind = SMBClientError::Kind;

constexpr const char* kLocationID = "6B29FC40-CA47-1067-B31D-00DD010662DA";

template <class Operation>
std::optional<SMBClientError> failureOf(Operation operation) {
    try {
        operation();
    } catch (const SMBClientError& error) {
        return error;
    }
    return std::nullopt;
}

// One Samba server for the whole suite: starting smbd takes a moment.
class SMBProviderTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        server_ = new test::SambaServer(fs::temp_directory_path() /
                                        ("quillmoor-samba-" + std::to_string(::getpid())));
        startFailure_ = new std::optional<std::string>(server_->start());
        if (*startFailure_) return;
        fs::create_directories(server_->plainFolder() / "Movies" / "Kids");
        std::ofstream(server_->plainFolder() / "Movies" / "a.mkv") << "0123456789abcdef";
        std::ofstream(server_->plainFolder() / "Movies" / ".hidden") << "h";
        std::ofstream(server_->plainFolder() / "empty.bin");
        std::ofstream(server_->secretFolder() / "secret.txt") << "classified";
        // The shares are served as the test user: their files must be readable by everyone.
        for (const fs::path& share : {server_->plainFolder(), server_->secretFolder()}) {
            for (const auto& entry : fs::recursive_directory_iterator(share)) {
                fs::permissions(entry.path(), fs::perms::others_read | fs::perms::others_exec,
                                fs::perm_options::add);
            }
        }
    }
    static void TearDownTestSuite() {
        const fs::path root = server_->plainFolder().parent_path();
        delete server_;
        delete startFailure_;
        fs::remove_all(root);
    }
    void SetUp() override {
        if (*startFailure_) GTEST_SKIP() << "Samba server unavailable: " << **startFailure_;
    }
    std::shared_ptr<SMBFileAccessProvider> provider(
        const SMBLocationConfig& config, const std::string& password = test::SambaServer::kPassword) {
        return std::make_shared<SMBFileAccessProvider>(client_, config, password);
    }
    static std::string text(const std::vector<uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

    static test::SambaServer* server_;
    static std::optional<std::string>* startFailure_;
    std::shared_ptr<SMBClient> client_ = std::make_shared<SMBClient>();
};

test::SambaServer* SMBProviderTest::server_ = nullptr;
std::optional<std::string>* SMBProviderTest::startFailure_ = nullptr;

TEST_F(SMBProviderTest, ListsReadsAndDescribesFilesOfThePlainShare) {
    auto smb = provider(server_->config(kLocationID, "plain"));
    EXPECT_EQ(smb->checkConnection(), std::nullopt);
    std::map<std::string, FileEntry> byName;
    for (const FileEntry& entry : smb->listDirectory("Movies/")) byName[entry.name] = entry;
    ASSERT_EQ(byName.size(), 3u);
    EXPECT_EQ(byName["a.mkv"].providerPath, "Movies/a.mkv");
    EXPECT_EQ(byName["a.mkv"].size, 16);
    EXPECT_TRUE(byName["Kids"].isDirectory);
    EXPECT_EQ(byName["Kids"].size, 0);
    EXPECT_TRUE(byName.count(".hidden"));
    for (const FileEntry& entry : smb->listDirectory("")) EXPECT_EQ(entry.providerPath, entry.name);

    EXPECT_EQ(text(smb->readData("Movies/a.mkv", 4, 6)), "456789");
    EXPECT_EQ(text(smb->readData("Movies/a.mkv", 10, 100)), "abcdef");
    EXPECT_EQ(text(smb->readFile("/Movies/a.mkv")), "0123456789abcdef");
    EXPECT_TRUE(smb->readFile("empty.bin").empty());
    EXPECT_EQ(smb->fileSize("Movies/a.mkv"), 16);
    const FileProviderInfo info = smb->fileInfo("Movies/a.mkv");
    ASSERT_TRUE(info.modifiedAt && info.entityTag);
    EXPECT_TRUE(info.entityTag->starts_with("smb-16-"));
    EXPECT_TRUE(smb->fileExists("Movies"));
    EXPECT_FALSE(smb->fileExists("Movies/missing.mkv"));
    EXPECT_EQ(failureOf([&] { smb->fileSize("Movies/missing.mkv"); })->kind(), Kind::pathNotFound);

    auto reader = smb->makeFileReader("Movies/a.mkv");
    EXPECT_EQ(reader->preferredReadSize(), 1024 * 1024);
    EXPECT_EQ(text(reader->read(2, 3)), "234");
    EXPECT_TRUE(reader->read(-1, 3).empty());
    reader->close();
    reader->close();
    EXPECT_EQ(failureOf([&] { reader->read(0, 1); })->detail(), "SMB file reader is closed");
    EXPECT_EQ(failureOf([&] { smb->makeFileReader("Movies/missing.mkv"); })->kind(), Kind::pathNotFound);
}

TEST_F(SMBProviderTest, SubPathConfinesTheLocation) {
    auto config = server_->config(kLocationID, "plain");
    config.subPath = "/Movies/";
    auto smb = provider(config);
    EXPECT_EQ(text(smb->readFile("a.mkv")), "0123456789abcdef");
    EXPECT_EQ(smb->checkConnection(), std::nullopt);
    config.subPath = "Nowhere";
    EXPECT_EQ(provider(config)->checkConnection(), "Sub-path not found on the share.");
    config.subPath = "   ";
    EXPECT_EQ(provider(config)->checkConnection(), std::nullopt);
}

TEST_F(SMBProviderTest, EncryptedShareAndRefusals) {
    auto secret = provider(server_->config(kLocationID, "secret", true));
    EXPECT_EQ(text(secret->readFile("secret.txt")), "classified");
    EXPECT_EQ(provider(server_->config("6B29FC40-CA47-1067-B31D-00DD010662DC", "plain"), "wrong")
                  ->checkConnection(),
              "Authentication failed. Check username and password.");
    auto missing = server_->config("6B29FC40-CA47-1067-B31D-00DD010662DB", "nothing-here");
    EXPECT_TRUE(provider(missing)->checkConnection().has_value());
}

TEST_F(SMBProviderTest, ListsTheServersShares) {
    auto shares = client_->listShares("127.0.0.1", server_->port(), test::SambaServer::kUser,
                                      test::SambaServer::kPassword, std::nullopt);
    std::set<std::string> names;
    for (const auto& share : shares) names.insert(share.name);
    EXPECT_EQ(names, (std::set<std::string>{"plain", "secret"}));
    EXPECT_EQ(failureOf([&] { client_->listShares(" ", 445, "u", "p", std::nullopt); })->detail(),
              "Empty host");
    EXPECT_EQ(failureOf([&] { client_->listShares("h", 0, "u", "p", std::nullopt); })->detail(),
              "Invalid host or port");
}

TEST_F(SMBProviderTest, LeasedReadersUpToTheCapThenTheSharedConnection) {
    auto smb = provider(server_->config(kLocationID, "plain"));
    std::vector<std::unique_ptr<ProviderFileReader>> readers;
    for (int i = 0; i < 9; ++i) {
        readers.push_back(smb->makeFileReader("Movies/a.mkv"));
        EXPECT_EQ(text(readers.back()->read(i, 1)), std::string(1, "0123456789"[i]));
    }
    EXPECT_EQ(client_->cache().poolSlotCount(kLocationID), 8u);
    EXPECT_TRUE(client_->cache().hasSharedConnection(kLocationID));
    readers[0]->close();
    auto again = smb->makeFileReader("Movies/a.mkv");  // reuses the released slot
    EXPECT_EQ(client_->cache().poolSlotCount(kLocationID), 8u);
    client_->cache().invalidatePool(kLocationID);
    for (auto& reader : readers) reader->close();
    again->close();
    EXPECT_EQ(client_->cache().poolSlotCount(kLocationID), 0u);
}

TEST(SMBPathConfinementTest, RejectsEscapesAndKeepsOtherPathsAsGiven) {
    SMBFileAccessProvider smb(std::make_shared<SMBClient>(), SMBLocationConfig{}, "");
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {"", ""},
        {"/", ""},
        {"a/b/", "a/b/"},
        {"/a/b", "a/b"},
        {"a//b", std::nullopt},
        {"a\\b", std::nullopt},
        {"a/./b", std::nullopt},
        {"../x", std::nullopt},
        {std::string("a\0b", 3), std::nullopt},
        {"a/..b", "a/..b"},
    };
    for (const auto& [path, expected] : cases) EXPECT_EQ(smb.resolveRelativePath(path), expected) << path;
    EXPECT_FALSE(smb.fileExists("a//b"));
    auto error = failureOf([&] { smb.fileSize("../x"); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), Kind::pathNotFound);
    EXPECT_EQ(error->detail(), "../x");
}

TEST(SMBClientRulesTest, PathsURLsAndConfigurationChecks) {
    EXPECT_EQ(SMBClient::joinPath("/Movies/", "/a/b"), "Movies/a/b");
    EXPECT_EQ(SMBClient::joinPath(std::nullopt, "x"), "x");
    EXPECT_EQ(SMBClient::joinPath("Movies", ""), "Movies");
    EXPECT_EQ(SMBClient::joinPath("", ""), "");
    SMBLocationConfig config;
    config.serverHost = "nas.local";
    config.shareName = "Media";
    EXPECT_EQ(SMBClient::shareURL(config), "smb://nas.local/Media");
    config.port = 1445;
    EXPECT_EQ(SMBClient::shareURL(config), "smb://nas.local:1445/Media");
    config.port = 0;
    EXPECT_EQ(failureOf([&] { SMBClient::makeConnection(config, ""); })->detail(),
              "Could not build SMB URL from config");
    config.port = 445;
    config.shareName = "";
    EXPECT_EQ(failureOf([&] { SMBClient::makeConnection(config, ""); })->detail(), "Empty share name");
    config.serverHost = "";
    EXPECT_EQ(failureOf([&] { SMBClient::makeConnection(config, ""); })->detail(), "Empty server host");

    SMBClient client;
    EXPECT_TRUE(client.read(config, "", "a", 5, 0).empty());
    EXPECT_EQ(failureOf([&] { client.read(config, "", "a", -1, 1); })->detail(),
              "Negative offset is not allowed");
    EXPECT_EQ(
        failureOf([&] { client.read(config, "", "a", std::numeric_limits<int64_t>::max(), 1); })->detail(),
        "Byte range overflow");
}

TEST(SMBClientErrorTest, MappingAndTexts) {
    const SMBClientError own(Kind::pathNotFound, "x");
    EXPECT_EQ(SMBClientError::mapped(own, "operation"), own);
    const auto timedOut =
        SMBClientError::mapped(std::system_error(ETIMEDOUT, std::generic_category()), "operation");
    EXPECT_EQ(timedOut.kind(), Kind::timeout);
    EXPECT_EQ(std::string(timedOut.what()),
              std::string("SMB timeout: operation: ") + std::strerror(ETIMEDOUT));
    const auto io = SMBClientError::mapped(std::system_error(EIO, std::generic_category()), "connect");
    EXPECT_EQ(io.kind(), Kind::other);
    EXPECT_EQ(io.detail(), "connect: POSIX " + std::to_string(EIO) + " — " + std::strerror(EIO));
    EXPECT_EQ(SMBClientError::mapped(std::system_error(ECONNREFUSED, std::generic_category()), "c").kind(),
              Kind::hostNotFound);
    EXPECT_EQ(SMBClientError::mapped(std::runtime_error("odd"), "c").detail(), "c: odd");
    EXPECT_EQ(SMBClientError(Kind::timeout, "a").userMessage(),
              SMBClientError(Kind::shareEnumerationUnavailable, "b").userMessage());
    EXPECT_EQ(SMBClientError(Kind::sessionExpired, "d").userMessage(), "SMB session expired: d");
    EXPECT_EQ(operationExceededDetail(2), "Operation exceeded 2.0s");
    EXPECT_EQ(operationExceededDetail(2.5), "Operation exceeded 2.5s");

    const auto start = std::chrono::steady_clock::now();
    auto failed = failureOf(
        [] { withTimeout(5.0, []() -> int { throw SMBClientError(Kind::badCredentials, "own"); }); });
    EXPECT_EQ(failed->kind(), Kind::badCredentials);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
    auto slow = failureOf(
        [] { withTimeout(0.05, [] { std::this_thread::sleep_for(std::chrono::milliseconds(500)); }); });
    EXPECT_EQ(slow->kind(), Kind::timeout);
    EXPECT_EQ(slow->detail(), "Operation exceeded 0.05s");
}

TEST(SMBTimeoutTest, ServerThatNeverAnswersTimesOut) {
    test::SilentListener silent;
    SMBClient client;
    SMBLocationConfig config;
    config.id = kLocationID;
    config.serverHost = "127.0.0.1";
    config.port = silent.port();
    config.shareName = "media";
    config.username = "u";
    auto shares = failureOf([&] { client.listShares("127.0.0.1", silent.port(), "u", "p", std::nullopt); });
    ASSERT_TRUE(shares);
    EXPECT_EQ(shares->kind(), Kind::shareEnumerationUnavailable);
}

TEST(SMBTimeoutTest, DroppedConnectionsFailWithATypedErrorAndLeaveNoSharedConnection) {
    test::DroppingListener dropping;
    auto client = std::make_shared<SMBClient>();
    SMBLocationConfig config;
    config.id = kLocationID;
    config.serverHost = "127.0.0.1";
    config.port = dropping.port();
    config.shareName = "media";
    config.username = "u";
    SMBFileAccessProvider smb(client, config, "p");
    auto failure = failureOf([&] { smb.fileSize("a.mkv"); });
    ASSERT_TRUE(failure);
    EXPECT_NE(failure->kind(), Kind::pathNotFound);
    EXPECT_TRUE(smb.checkConnection().has_value());
    EXPECT_FALSE(client->cache().hasSharedConnection(kLocationID));
    EXPECT_THROW(smb.makeFileReader("a.mkv"), SMBClientError);
    EXPECT_EQ(client->cache().poolSlotCount(kLocationID), 0u);
}

}  // namespace
}  // namespace quillmoor

namespace quillmoor {
namespace {

// Connections made without a server: the cache's bookkeeping needs no network.
struct BlockingMaker {
    std::atomic<int> calls{0};
    std::atomic<bool> hold{false};
    std::atomic<bool> fail{false};

    SMBConnectionCache::ConnectionMaker maker() {
        return [this](const SMBLocationConfig&, const std::string& password) {
            ++calls;
            while (hold) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            if (fail) throw SMBClientError(SMBClientError::Kind::badCredentials, "refused " + password);
            return SMBShareConnection::make("smb://127.0.0.1:1/", "", "u", password);
        };
    }
};

SMBLocationConfig cacheConfig() {
    SMBLocationConfig config;
    config.id = "6B29FC40-CA47-1067-B31D-00DD010662DA";
    return config;
}

TEST(SMBConnectionCacheTest, ConcurrentFirstUsersShareOneCreationAndItsFailure) {
    BlockingMaker maker;
    SMBConnectionCache cache(maker.maker());
    maker.hold = true;
    auto first = std::async(std::launch::async, [&] { return cache.sharedManager(cacheConfig(), "pw"); });
    while (maker.calls == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    auto second = std::async(std::launch::async, [&] { return cache.sharedManager(cacheConfig(), "pw"); });
    maker.hold = false;
    EXPECT_EQ(first.get(), second.get());
    EXPECT_EQ(maker.calls, 1);

    cache.invalidate(cacheConfig().id);
    maker.fail = true;
    EXPECT_THROW(cache.sharedManager(cacheConfig(), "pw"), SMBClientError);
    maker.fail = false;
    EXPECT_TRUE(cache.sharedManager(cacheConfig(), "pw"));
    EXPECT_EQ(maker.calls, 3);
}

TEST(SMBConnectionCacheTest, LateResultOfASupersededCreationNeverReplacesTheNewerOne) {
    BlockingMaker maker;
    SMBConnectionCache cache(maker.maker());
    maker.hold = true;
    auto stale =
        std::async(std::launch::async, [&] { return cache.sharedManager(cacheConfig(), "old password"); });
    while (maker.calls == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    cache.invalidate(cacheConfig().id);  // the location was edited
    maker.hold = false;
    auto fresh = cache.sharedManager(cacheConfig(), "new password");
    try {
        stale.get();
        ADD_FAILURE() << "the superseded creation was handed out";
    } catch (const SMBClientError& error) {
        EXPECT_EQ(error.kind(), SMBClientError::Kind::sessionExpired);
    }
    EXPECT_EQ(cache.sharedManager(cacheConfig(), "new password"), fresh);
}

TEST(SMBConnectionCacheTest, PoolLeasesReleasesAndRetires) {
    BlockingMaker maker;
    SMBConnectionCache cache(maker.maker());
    auto a = cache.lease(cacheConfig(), "pw");
    auto b = cache.lease(cacheConfig(), "pw");
    auto c = cache.lease(cacheConfig(), "pw");
    cache.release(a);
    cache.release(b);
    auto again = cache.lease(cacheConfig(), "pw");  // the oldest idle slot
    EXPECT_EQ(again.slotID, a.slotID);
    EXPECT_EQ(again.manager, a.manager);
    cache.invalidatePool(cacheConfig().id);  // b idle: gone; a and c leased: retiring
    EXPECT_EQ(cache.poolSlotCount(cacheConfig().id), 2u);
    auto fresh = cache.lease(cacheConfig(), "pw");
    EXPECT_NE(fresh.slotID, a.slotID);
    EXPECT_NE(fresh.slotID, c.slotID);
    cache.release(again);
    cache.release(again);  // its slot is gone: nothing changes
    cache.discard(c);
    EXPECT_EQ(cache.poolSlotCount(cacheConfig().id), 1u);
    const auto shared = cache.lease(cacheConfig(), "pw");
    (void)shared;
    for (int i = 0; i < 6; ++i) cache.lease(cacheConfig(), "pw");
    const auto overCap = cache.lease(cacheConfig(), "pw");
    EXPECT_FALSE(overCap.slotID);
    EXPECT_TRUE(cache.hasSharedConnection(cacheConfig().id));
    cache.discard(overCap);
    EXPECT_FALSE(cache.hasSharedConnection(cacheConfig().id));
}

}  // namespace
}  // namespace quillmoor

#include "server/ServerLifecycleManager.h"

#include <gtest/gtest.h>

#include <SQLiteCpp/SQLiteCpp.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <mutex>
#include <thread>

#include "foundation/EditionFeatureRegistry.h"
#include "foundation/ServerConfiguration.h"
#include "foundation/UserDefaults.h"
#include "library/LocationsManager.h"
#include "library/scanner/LibraryScanner.h"
#include "networking/ClientSessionManager.h"
#include "networking/NetworkingCoordinator.h"
#include "profiles/ProfilesManager.h"
#include "server/DevicesManager.h"
#include "server/FreePort.h"
#include "server/MainActor.h"
#include "server/ManualScan.h"
#include "server/ServerMessageHandlers.h"
#include "server/ServerStatusSnapshotProvider.h"
#include "server/TestLocationSource.h"
#include "server/VirtualPathMapper.h"
#include "store/DataStore.h"
#include "store/DataStoreError.h"
#include "store/SQLiteDataStore.h"
#include "support/TestDirectories.h"
#include "support/TestWebSocketClient.h"

namespace quillmoor {
namespace {

namespace fs = std::filesystem;

// Positions of the lines in `log`, in order; fails when one is missing or out of order.
void expectInOrder(const std::string& log, const std::vector<std::string>& lines) {
    std::size_t at = 0;
    for (const std::string& line : lines) {
        const std::size_t found = log.find(line, at);
        ASSERT_NE(found, std::string::npos) << "missing or out of order: " << line << "\n" << log;
        at = found + line.size();
    }
}

void setUserVersion(const fs::path& path, int version) {
    SQLite::Database database(path.string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    database.exec("PRAGMA user_version = " + std::to_string(version));
}

int userVersion(const fs::path& path) {
    SQLite::Database database(path.string(), SQLite::OPEN_READONLY);
    return database.execAndGet("PRAGMA user_version").getInt();
}

class ServerLifecycleManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        port = test::freePort();
        defaults.set(ServerConfiguration::kServerPortKey, port);
        defaults.set(ServerConfiguration::kPlainWSEnabledKey, false);
        NetworkingCoordinator::Options options;
        options.userDefaults = &defaults;
        options.workerThreadCount = 2;
        coordinator = NetworkingCoordinator::create(options);
        fs::create_directories(films);
        locations->add({VirtualPathLocation::local(films), "Films", "uuid-films"});
    }
    void TearDown() override { coordinator->stopServer(); }

    std::shared_ptr<ServerLifecycleManager> makeManager(fs::path dataDirectory = {}) {
        ServerLifecycleManager::Collaborators collaborators;
        collaborators.mainActor = mainActor;
        collaborators.coordinator = coordinator;
        collaborators.userDefaults = &defaults;
        collaborators.sessionManager = sessions;
        collaborators.locationsManager = locations;
        collaborators.dataDirectory = dataDirectory.empty() ? data : dataDirectory;
        return ServerLifecycleManager::create(std::move(collaborators));
    }

    std::string initializeCapturingLog(ServerLifecycleManager& manager) {
        ::testing::internal::CaptureStderr();
        manager.initialize();
        return ::testing::internal::GetCapturedStderr();
    }

    test::TemporaryFolder folder;
    fs::path data = folder.path() / "data";
    fs::path films = folder.path() / "Films";
    UserDefaults defaults{folder.path() / "settings.json"};
    uint16_t port = 0;
    std::shared_ptr<MainActor> mainActor = std::make_shared<MainActor>();
    std::shared_ptr<ClientSessionManager> sessions = std::make_shared<ClientSessionManager>();
    std::shared_ptr<test::TestLocationSource> locations = std::make_shared<test::TestLocationSource>();
    std::shared_ptr<NetworkingCoordinator> coordinator;
};

TEST_F(ServerLifecycleManagerTest, StartUpRunsItsStepsInOrderAndOnlyOnce) {
    auto manager = makeManager();
    // Observers hear each slot as it is stored, on the main actor.
    std::vector<std::string> stored;
    auto onStore = manager->dataStore.subscribe([&](const auto&) {
        EXPECT_TRUE(mainActor->isCurrent());
        stored.push_back("dataStore");
    });
    auto onMapper = manager->virtualPathMapper.subscribe([&](const auto&) { stored.push_back("virtualPathMapper"); });
    auto onProvider =
        manager->serverStatusSnapshotProvider.subscribe([&](const auto&) { stored.push_back("statusProvider"); });

    const std::string log = initializeCapturingLog(*manager);
    expectInOrder(log, {
                           "[startup] === Server initialization starting ===",
                           "[startup] Initializing channels infrastructure...",
                           "[startup] Initializing DataStore...",
                           "[startup] Location map has 1 entries",
                           "[startup] DataStore initialized",
                           "[startup] Channels infrastructure initialized successfully",
                           "[startup] Channels infrastructure step complete",
                           "[startup] Registering message handlers...",
                           "[startup] Message handlers registered",
                       });
    EXPECT_EQ(stored, (std::vector<std::string>{"dataStore", "virtualPathMapper", "statusProvider"}));
    ASSERT_TRUE(manager->serverMessageHandlers.get());
    EXPECT_EQ(manager->serverMessageHandlers.get()->devicesManager(), manager->devicesManager());
    EXPECT_TRUE(manager->isInitialized());
    EXPECT_FALSE(manager->initializationError.get());
    // Start-up returned only once the listeners ran.
    EXPECT_EQ(coordinator->currentState().kind, CoordinatorState::Kind::serverRunning);
    EXPECT_EQ(coordinator->runningServerPort(), port);
    EXPECT_TRUE(fs::exists(data / "media.db"));
    EXPECT_EQ(userVersion(data / "media.db"), 49);
    EXPECT_EQ(manager->virtualPathMapper.get()->virtualToAbsolute("/Films"), fs::canonical(films).string());

    // A second call returns at once: nothing is built again.
    const auto store = manager->dataStore.get();
    EXPECT_EQ(initializeCapturingLog(*manager), "");
    EXPECT_EQ(manager->dataStore.get(), store);
}

TEST_F(ServerLifecycleManagerTest, AFailedDatabaseLeavesTheStoreAbsentAndStartUpGoesOn) {
    struct Case {
        std::string name;
        std::function<fs::path(const fs::path&)> prepare;  // returns the data folder
        std::string logLine;
        std::function<std::string()> expectedError;
    };
    const Case cases[] = {
        {"too new",
         [](const fs::path& root) {
             fs::create_directories(root / "new");
             setUserVersion(root / "new" / "media.db", 50);
             return root / "new";
         },
         "[startup] FATAL: Database is too new for this app version: ",
         [] { return std::string(DataStoreError::databaseTooNew(50, 49).what()); }},
        {"cannot open",
         [](const fs::path& root) {
             std::ofstream(root / "blocker") << "a file where the data folder should be";
             return root / "blocker" / "data";
         },
         "[startup] FATAL: Failed to initialize channels infrastructure: ",
         [] { return std::string(ServerLifecycleManager::kDatabaseFailurePrefix); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto manager = makeManager(c.prepare(folder.path()));
        const std::string log = initializeCapturingLog(*manager);
        expectInOrder(log, {c.logLine, "[startup] Channels infrastructure step complete",
                            "[startup] Message handlers registered"});
        EXPECT_EQ(coordinator->currentState().kind, CoordinatorState::Kind::serverRunning);
        EXPECT_EQ(log.find("[startup] DataStore initialized"), std::string::npos);
        EXPECT_EQ(log.find("[startup] Channels infrastructure initialized successfully"), std::string::npos);
        ASSERT_TRUE(manager->initializationError.get());
        EXPECT_EQ(manager->initializationError.get()->rfind(c.expectedError(), 0), 0u) << *manager->initializationError.get();
        EXPECT_FALSE(manager->dataStore.get());
        EXPECT_TRUE(manager->isInitialized());
        // The handler step built the path mapper and the status provider without a store.
        EXPECT_TRUE(manager->virtualPathMapper.get());
        EXPECT_TRUE(manager->serverStatusSnapshotProvider.get());
        coordinator->stopServer();
    }
    // The refused database is left as it was.
    EXPECT_EQ(userVersion(folder.path() / "new" / "media.db"), 50);
}

TEST_F(ServerLifecycleManagerTest, RemovingADeviceClosesItsLiveConnections) {
    auto manager = makeManager();
    KnownDevice phone;
    phone.id = phone.identifier = "device-ABCDEFGH-1";
    phone.name = "Phone";
    manager->devicesManager()->addDevice(phone, std::nullopt);
    initializeCapturingLog(*manager);
    test::TestWebSocketClient first(port, true), second(port, true), other(port, true);
    std::vector<ClientConnectionInfo> clients;
    for (int i = 0; i < 100 && (clients = coordinator->connectedClients()).size() < 3; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_EQ(clients.size(), 3u);
    // Which connection is which does not matter: two sessions of one device, one of another.
    sessions->createSession(clients[0].clientID, "device-ABCDEFGH-1", "Phone");
    sessions->createSession(clients[1].clientID, "device-ABCDEFGH-1", "Phone");
    sessions->createSession(clients[2].clientID, "device-other", "Tablet");

    ::testing::internal::CaptureStderr();
    // The removal hook closes the device's connections from the main actor.
    manager->devicesManager()->removeDevice("device-ABCDEFGH-1");
    manager->terminateSessions("device-without-sessions");
    std::size_t closed = 0;
    for (auto* client : {&first, &second, &other}) closed += client->waitForServerClose(std::chrono::milliseconds(500));
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(closed, 2u);
    EXPECT_NE(log.find("[SEC-5] Terminating 2 live session(s) for removed device device-A"), std::string::npos) << log;
    for (int i : {0, 1}) {
        EXPECT_NE(log.find("Force-disconnecting client " + clients[i].clientID.substr(0, 8) + " (device removed)"),
                  std::string::npos)
            << log;
    }
    EXPECT_EQ(log.find("Force-disconnecting client " + clients[2].clientID.substr(0, 8)), std::string::npos);
    EXPECT_EQ(log.find("device-w"), std::string::npos);
}

TEST_F(ServerLifecycleManagerTest, PreV25BackupIsTakenOnceForOldDatabases) {
    auto manager = makeManager();
    const fs::path db = folder.path() / "media.db";
    const fs::path backup = folder.path() / "media.db.pre-v25-backup";

    // Missing database: nothing.
    manager->performPreV25BackupIfNeeded(db);
    EXPECT_FALSE(fs::exists(backup));

    // Version 25: nothing copied, nothing logged.
    setUserVersion(db, 25);
    ::testing::internal::CaptureStderr();
    manager->performPreV25BackupIfNeeded(db);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_FALSE(fs::exists(backup));

    // Version 24 with a shared-memory file and no WAL file: only existing companions are copied.
    setUserVersion(db, 24);
    std::ofstream(folder.path() / "media.db-shm") << "shm";
    ::testing::internal::CaptureStderr();
    manager->performPreV25BackupIfNeeded(db);
    EXPECT_NE(::testing::internal::GetCapturedStderr().find(
                  "[startup] Pre-v25 database backup created at: media.db.pre-v25-backup"),
              std::string::npos);
    EXPECT_EQ(userVersion(backup), 24);
    EXPECT_TRUE(fs::exists(folder.path() / "media.db.pre-v25-backup-shm"));
    EXPECT_FALSE(fs::exists(folder.path() / "media.db.pre-v25-backup-wal"));

    // A later launch keeps the existing backup, whatever the database holds now.
    setUserVersion(db, 3);
    manager->performPreV25BackupIfNeeded(db);
    EXPECT_EQ(userVersion(backup), 24);

    // A file that is no database: warned about, treated as version 0 and copied.
    const fs::path junk = folder.path() / "junk.db";
    std::ofstream(junk) << "this is not a database file, not even close, just some text to read";
    ::testing::internal::CaptureStderr();
    manager->performPreV25BackupIfNeeded(junk);
    EXPECT_NE(::testing::internal::GetCapturedStderr().find(
                  "[startup] Failed to read user_version for backup decision: "),
              std::string::npos);
    EXPECT_TRUE(fs::exists(folder.path() / "junk.db.pre-v25-backup"));
}

TEST_F(ServerLifecycleManagerTest, PendingProfileAssignmentsSurviveInTheSettings) {
    auto manager = makeManager();
    const char* key = ServerLifecycleManager::kPendingV25ProfileAssignmentsKey;
    EXPECT_TRUE(manager->loadPendingV25ProfileAssignments().empty());

    const ServerLifecycleManager::ProfileAssignments assignments = {{"device-1", "profile-a"}, {"KEY-2", "profile-b"}};
    manager->persistPendingV25ProfileAssignments(assignments);
    UserDefaults reread(folder.path() / "settings.json");
    EXPECT_EQ(nlohmann::json::parse(*reread.stringForKey(key)), nlohmann::json(assignments));
    EXPECT_EQ(manager->loadPendingV25ProfileAssignments(), assignments);

    manager->persistPendingV25ProfileAssignments({});
    EXPECT_FALSE(defaults.hasKey(key));

    for (const char* stored : {"[\"a\"]", "{\"device\": 3}", "not json"}) {
        SCOPED_TRACE(stored);
        defaults.set(key, stored);
        ::testing::internal::CaptureStderr();
        EXPECT_TRUE(manager->loadPendingV25ProfileAssignments().empty());
        EXPECT_NE(::testing::internal::GetCapturedStderr().find(
                      "[startup] Failed to decode pending v25 profile assignments: "),
                  std::string::npos);
        EXPECT_FALSE(defaults.hasKey(key));
    }
}

TEST_F(ServerLifecycleManagerTest, PendingAssignmentsOfMissingProfilesAreDroppedAtStartUp) {
    auto manager = makeManager();
    manager->persistPendingV25ProfileAssignments({{"device-1", "no-such-profile"}});
    const std::string log = initializeCapturingLog(*manager);
    EXPECT_NE(log.find("[startup] Found 1 pending v25 profile assignment(s) from a prior launch"), std::string::npos);
    EXPECT_FALSE(defaults.hasKey(ServerLifecycleManager::kPendingV25ProfileAssignmentsKey));
}

TEST_F(ServerLifecycleManagerTest, PendingAssignmentsApplyToKnownDevicesAndTheRestStayPending) {
    {
        fs::create_directories(data);
        SQLiteDataStore store((data / "media.db").string());
        store.initialize();
        store.createProfile("P1", "Kids", "person.crop.circle");
    }
    auto manager = makeManager();
    KnownDevice tv;
    tv.id = tv.identifier = "device-tv";
    tv.name = "TV";
    manager->devicesManager()->addDevice(tv, std::nullopt);
    manager->persistPendingV25ProfileAssignments(
        {{"device-tv", "P1"}, {"device-later", "P1"}, {"device-gone", "no-such-profile"}});

    const std::string log = initializeCapturingLog(*manager);
    EXPECT_NE(log.find("[startup] Found 3 pending v25 profile assignment(s) from a prior launch"), std::string::npos);
    EXPECT_NE(log.find("[startup] Applied v25 default-profile assignments: applied=1, skipped=0, unresolved=1"),
              std::string::npos)
        << log;
    EXPECT_EQ(manager->devicesManager()->devices().front().defaultProfileId, "P1");
    EXPECT_EQ(manager->loadPendingV25ProfileAssignments(),
              (ServerLifecycleManager::ProfileAssignments{{"device-later", "P1"}}));
}

TEST_F(ServerLifecycleManagerTest, ProfileDefaultRepairClearsStaleBindingsAndLinksUnambiguousNames) {
    struct Device {
        std::string id, name;
        std::optional<std::string> alias = std::nullopt, defaultProfile = std::nullopt;
    };
    struct Case {
        std::string name;
        std::vector<std::pair<std::string, std::string>> profiles;  // id, name
        std::vector<Device> devices;
        std::map<std::string, std::optional<std::string>> expectedDefaults;
        std::string expectedLine;  // "" when nothing is logged
    };
    const Case cases[] = {
        {"stale binding cleared and relinked",
         {{"p1", "Living Room"}},
         {{"d1", "living room", std::nullopt, "deleted"}},
         {{"d1", "p1"}},
         "[startup] Profile-default repair summary: clearedStale=1, repairedApplied=1, repairedSkipped=0, "
         "repairedUnresolvedProfiles=0"},
        {"two devices for one profile",
         {{"p1", "living room"}},
         {{"d1", "Living Room"}, {"d2", "Living Room"}},
         {{"d1", std::nullopt}, {"d2", std::nullopt}},
         "[startup] Profile-default repair summary: repairedApplied=0, repairedUnresolvedProfiles=1"},
        {"one device claimed by two profiles",
         {{"p1", "cafe"}, {"p2", "CAFÉ"}},
         {{"d1", "Café"}},
         {{"d1", std::nullopt}},
         "[startup] Profile-default repair summary: repairedApplied=0, repairedUnresolvedProfiles=2"},
        {"alias wins over name; blank names are Unknown Device",
         {{"p1", "iPad"}, {"p2", "kids ipad"}, {"p3", "Unknown Device"}},
         {{"d1", "iPad", "Kids iPad"}, {"d2", "", "   "}},
         {{"d1", "p2"}, {"d2", "p3"}},
         "[startup] Profile-default repair summary: repairedApplied=2, repairedSkipped=0, "
         "repairedUnresolvedProfiles=1"},
        {"only a stale binding", {{"p1", "Den"}}, {{"d1", "TV", std::nullopt, "gone"}, {"d2", "Den", std::nullopt, "p1"}},
         {{"d1", std::nullopt}, {"d2", "p1"}}, "[startup] Cleared 1 stale device default-profile binding(s)"},
        {"every binding valid", {{"p1", "Den"}}, {{"d1", "Den", std::nullopt, "p1"}}, {{"d1", "p1"}}, ""},
        {"no profiles", {}, {{"d1", "Den", std::nullopt, "gone"}}, {{"d1", "gone"}}, ""},
    };
    int run = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path root = folder.path() / ("repair" + std::to_string(run++));
        fs::create_directories(root);
        SQLiteDataStore store((root / "media.db").string());
        store.initialize();
        for (const auto& [id, name] : c.profiles) store.createProfile(id, name, "person.crop.circle");
        UserDefaults settings(root / "settings.json");
        auto devices = std::make_shared<DevicesManager>(settings);
        for (const Device& d : c.devices) {
            KnownDevice device;
            device.id = device.identifier = d.id;
            device.name = d.name;
            devices->addDevice(device, std::nullopt);
            if (d.alias) devices->updateDeviceAlias(d.id, d.alias);
            if (d.defaultProfile) devices->updateDeviceDefaultProfile(d.id, d.defaultProfile);
        }
        ServerLifecycleManager::Collaborators collaborators;
        collaborators.mainActor = mainActor;
        collaborators.coordinator = coordinator;
        collaborators.userDefaults = &settings;
        collaborators.devicesManager = devices;
        auto manager = ServerLifecycleManager::create(std::move(collaborators));

        ::testing::internal::CaptureStderr();
        manager->repairMissingProfileDefaultsIfNeeded(store);
        const std::string log = ::testing::internal::GetCapturedStderr();
        if (c.expectedLine.empty())
            EXPECT_EQ(log.find("[startup]"), std::string::npos) << log;
        else
            EXPECT_NE(log.find(c.expectedLine), std::string::npos) << log;
        for (const KnownDevice& device : devices->devices())
            EXPECT_EQ(device.defaultProfileId, c.expectedDefaults.at(device.id)) << device.id;
    }
}

TEST_F(ServerLifecycleManagerTest, ServerInstanceIdIsCreatedOnceAndKept) {
    auto manager = makeManager();
    defaults.set(ServerLifecycleManager::kServerIdKey, "");
    const std::string id = manager->serverInstanceId();
    EXPECT_EQ(id.size(), 36u);
    EXPECT_EQ(id, manager->serverInstanceId());
    EXPECT_EQ(defaults.stringForKey(ServerLifecycleManager::kServerIdKey), id);
}

// Optional-feature start-up tasks run on a thread the manager owns: a second run waits for the
// first, and destroying the manager waits for the tasks to end.
TEST_F(ServerLifecycleManagerTest, OptionalFeatureTasksRunOnAThreadTheManagerOwns) {
    // The registry is process-wide: the task counts only while this test has armed it.
    static std::atomic<bool> armed{false};
    static std::atomic<int> finishedRuns{0};
    static std::once_flag registered;
    std::call_once(registered, [] {
        EditionFeatureRegistry::shared().addStartupTask([] {
            if (!armed) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            ++finishedRuns;
        });
    });
    armed = true;
    {
        auto manager = makeManager();
        manager->startOptionalFeatureStartupTasks();
        manager->startOptionalFeatureStartupTasks();
    }
    EXPECT_EQ(finishedRuns.load(), 2);
    armed = false;
}

TEST_F(ServerLifecycleManagerTest, StartUpBuildsTheProfilesManagerLoaded) {
    {
        fs::create_directories(data);
        SQLiteDataStore store((data / "media.db").string());
        store.initialize();
        store.createProfile("P1", "Den", "person.crop.circle");
    }
    auto manager = makeManager();
    sessions->createSession("client", "device", "TV");
    sessions->setProfileID("P1", "client");
    initializeCapturingLog(*manager);

    const auto profiles = manager->profilesManager.get();
    ASSERT_TRUE(profiles);
    ASSERT_EQ(profiles->profiles().get().size(), 1u);
    EXPECT_EQ(profiles->profiles().get()[0].name, "Den");
    EXPECT_EQ(profiles->activeSessionCountsByProfileId().get(), (std::map<std::string, int>{{"P1", 1}}));
    EXPECT_FALSE(profiles->isLoading().get());
}

TEST_F(ServerLifecycleManagerTest, StartUpBuildsTheLibraryScannerOverTheOwnersLocations) {
    ServerLifecycleManager::Collaborators collaborators;
    collaborators.mainActor = mainActor;
    collaborators.coordinator = coordinator;
    collaborators.userDefaults = &defaults;
    collaborators.sessionManager = sessions;
    collaborators.dataDirectory = data;
    auto manager = ServerLifecycleManager::create(std::move(collaborators));
    initializeCapturingLog(*manager);
    const auto scanner = manager->libraryScanner.get();
    ASSERT_TRUE(scanner);

    std::ofstream(films / "Heat (1995).mkv") << "not really a video";
    manager->libraryLocations()->addLocation(films.string(), LocationType::movies);
    const auto outcome = test::runManualScanOnceLocationsLoaded(*scanner);
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->kind, LibraryScanOutcome::Kind::completed);
    const std::string locationId = manager->libraryLocations()->locationUUID(films.string());
    EXPECT_TRUE(manager->dataStore.get()->getFile(FileKey{locationId, "Heat (1995).mkv"}));
}

}  // namespace
}  // namespace quillmoor

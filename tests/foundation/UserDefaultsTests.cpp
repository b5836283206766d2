#include "foundation/UserDefaults.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "support/TestDirectories.h"

namespace quillmoor {
namespace {

TEST(UserDefaultsTests, ValuesSurviveAReload) {
    test::TemporaryFolder folder;
    const auto file = folder.path() / "settings.json";
    {
        UserDefaults defaults(file);
        EXPECT_FALSE(defaults.hasKey("com.obrik.Quillmoor.serverPort"));
        defaults.set("com.obrik.Quillmoor.serverPort", 19000);
        defaults.set("com.obrik.Quillmoor.customServerName", "Den");
        defaults.set("fileLoggingEnabled", true);
        defaults.set("gone", 1);
        defaults.removeObject("gone");
    }
    UserDefaults reloaded(file);
    EXPECT_EQ(reloaded.integerForKey("com.obrik.Quillmoor.serverPort"), 19000);
    EXPECT_EQ(reloaded.stringForKey("com.obrik.Quillmoor.customServerName"), "Den");
    EXPECT_TRUE(reloaded.boolForKey("fileLoggingEnabled"));
    EXPECT_FALSE(reloaded.hasKey("gone"));

    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    // Only the settings file is left behind: the temporary file was renamed over it.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()), {}), 1);
}

TEST(UserDefaultsTests, TypedReadsCoerceStoredValues) {
    test::TemporaryFolder folder;
    UserDefaults defaults(folder.path() / "settings.json");
    struct Case {
        nlohmann::json stored;
        bool asBool;
        int64_t asInteger;
        double asDouble;
        std::optional<std::string> asString;
    };
    const std::vector<Case> cases = {
        {true, true, 1, 1, std::nullopt},
        {false, false, 0, 0, std::nullopt},
        {0, false, 0, 0, "0"},
        {7, true, 7, 7, "7"},
        {-5, true, -5, -5, "-5"},
        {2.75, true, 2, 2.75, "2.75"},
        {"YES", true, 0, 0, "YES"},
        {"true", true, 0, 0, "true"},
        {"no", false, 0, 0, "no"},
        {"1", true, 1, 1, "1"},
        {"0", false, 0, 0, "0"},
        {" 42abc", true, 42, 42, " 42abc"},
        {"3.5", true, 3, 3.5, "3.5"},
        {nlohmann::json::array({1}), false, 0, 0, std::nullopt},
    };
    for (const auto& c : cases) {
        defaults.set("key", c.stored);
        EXPECT_EQ(defaults.boolForKey("key"), c.asBool) << c.stored;
        EXPECT_EQ(defaults.integerForKey("key"), c.asInteger) << c.stored;
        EXPECT_DOUBLE_EQ(defaults.doubleForKey("key"), c.asDouble) << c.stored;
        EXPECT_EQ(defaults.stringForKey("key"), c.asString) << c.stored;
        EXPECT_EQ(defaults.objectForKey("key"), c.stored);
    }
    EXPECT_FALSE(defaults.boolForKey("absent"));
    EXPECT_EQ(defaults.integerForKey("absent"), 0);
    EXPECT_EQ(defaults.stringForKey("absent"), std::nullopt);
    EXPECT_EQ(defaults.objectForKey("absent"), std::nullopt);
}

std::string readAll(const std::filesystem::path& path) {
    std::ifstream input(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(input), {});
}

// A damaged settings file is set aside with an error line, never silently replaced.
TEST(UserDefaultsTests, UnparsableFileIsSetAsideAndTheStoreStartsEmpty) {
    for (const std::string damagedText : {"{ not json", "[1, 2]", ""}) {
        test::TemporaryFolder folder;
        const auto file = folder.path() / "settings.json";
        std::ofstream(file) << damagedText;
        std::ofstream(folder.path() / "settings.json.damaged") << "older damage";
        testing::internal::CaptureStderr();
        UserDefaults defaults(file);
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_NE(log.find("error [com.obrik.Quillmoor:UserDefaults] The settings file " + file.string() +
                           " cannot be read or parsed; kept it as settings.json.damaged"),
                  std::string::npos)
            << log;
        EXPECT_FALSE(std::filesystem::exists(file));
        EXPECT_EQ(readAll(folder.path() / "settings.json.damaged"), damagedText);
        EXPECT_FALSE(defaults.hasKey("a"));

        defaults.set("a", "b");
        EXPECT_EQ(UserDefaults(file).stringForKey("a"), "b");
        EXPECT_EQ(readAll(folder.path() / "settings.json.damaged"), damagedText);
    }
}

// Temporary files of writes that a kill interrupted are removed at start; other files stay.
TEST(UserDefaultsTests, LeftoverTemporaryFilesAreRemovedAtStart) {
    test::TemporaryFolder folder;
    const auto file = folder.path() / "settings.json";
    std::ofstream(file) << R"({"kept": 1})";
    const std::vector<std::string> leftovers{".settings.json.tmp-0a1b2c3d4e",
                                             ".settings.json.tmp-zzzzzzzzzz"};
    const std::vector<std::string> others{".settings.json.tmp-short", ".settings.json.tmp-UPPERCASE1",
                                          ".other.json.tmp-0a1b2c3d4e", "settings.json.tmp-0a1b2c3d4e",
                                          "notes.txt"};
    for (const auto& name : leftovers) std::ofstream(folder.path() / name) << "{ half";
    for (const auto& name : others) std::ofstream(folder.path() / name) << "x";
    UserDefaults defaults(file);
    EXPECT_EQ(defaults.integerForKey("kept"), 1);
    for (const auto& name : leftovers) EXPECT_FALSE(std::filesystem::exists(folder.path() / name)) << name;
    for (const auto& name : others) EXPECT_TRUE(std::filesystem::exists(folder.path() / name)) << name;
    // Writing still works and leaves no temporary file behind.
    defaults.set("kept", 2);
    int files = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder.path())) ++files;
    EXPECT_EQ(files, static_cast<int>(others.size()) + 1);
}

TEST(UserDefaultsTests, ConcurrentWritersLoseNothing) {
    test::TemporaryFolder folder;
    const auto file = folder.path() / "settings.json";
    {
        UserDefaults defaults(file);
        std::vector<std::jthread> threads;
        for (int t = 0; t < 4; ++t)
            threads.emplace_back([&defaults, t] {
                for (int i = 0; i < 25; ++i) {
                    defaults.set("k" + std::to_string(t) + "-" + std::to_string(i), i);
                    (void)defaults.integerForKey("k0-0");
                }
            });
    }
    UserDefaults reloaded(file);
    for (int t = 0; t < 4; ++t)
        for (int i = 0; i < 25; ++i)
            EXPECT_EQ(reloaded.integerForKey("k" + std::to_string(t) + "-" + std::to_string(i)), i);
}

}  // namespace
}  // namespace quillmoor

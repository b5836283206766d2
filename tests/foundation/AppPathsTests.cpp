#include "foundation/AppPaths.h"

#include <gtest/gtest.h>

#include "support/TestDirectories.h"

namespace quillmoor {
namespace {

class ScopedVariable {
public:
    ScopedVariable(const char* name, const char* value) : name_(name) {
        if (const char* previous = std::getenv(name)) previous_ = previous;
        if (value)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    ~ScopedVariable() {
        if (previous_)
            ::setenv(name_, previous_->c_str(), 1);
        else
            ::unsetenv(name_);
    }

private:
    const char* name_;
    std::optional<std::string> previous_;
};

TEST(AppPathsTests, OverridesAreUsedAndCreated) {
    test::ScopedTestDirectories directories;
    EXPECT_EQ(AppPaths::dataDirectory(), directories.data());
    EXPECT_EQ(AppPaths::configDirectory(), directories.config());
    EXPECT_EQ(AppPaths::cacheDirectory(), directories.cache());
    EXPECT_EQ(AppPaths::logDirectory(), directories.cache() / "Logs");
    for (const auto& path : {directories.data(), directories.config(), directories.cache() / "Logs"})
        EXPECT_TRUE(std::filesystem::is_directory(path)) << path;
    ScopedVariable resources("QUILLMOOR_RESOURCE_DIR", "/opt/quillmoor/resources");
    EXPECT_EQ(AppPaths::resourceDirectory(), "/opt/quillmoor/resources");
}

TEST(AppPathsTests, XdgDefaultsWithoutOverrides) {
    test::TemporaryFolder home;
    ScopedVariable data("QUILLMOOR_DATA_DIR", nullptr);
    ScopedVariable config("QUILLMOOR_CONFIG_DIR", nullptr);
    ScopedVariable cache("QUILLMOOR_CACHE_DIR", nullptr);
    ScopedVariable homeVariable("HOME", home.path().c_str());
    ScopedVariable xdgData("XDG_DATA_HOME", nullptr);
    ScopedVariable xdgConfig("XDG_CONFIG_HOME", (home.path() / "cfg").c_str());
    ScopedVariable xdgCache("XDG_CACHE_HOME", "relative/is/ignored");
    EXPECT_EQ(AppPaths::dataDirectory(), home.path() / ".local/share/Quillmoor");
    EXPECT_EQ(AppPaths::configDirectory(), home.path() / "cfg/Quillmoor");
    EXPECT_EQ(AppPaths::cacheDirectory(), home.path() / ".cache/Quillmoor");
    EXPECT_EQ(AppPaths::logDirectory(), home.path() / ".cache/Quillmoor/Logs");
    EXPECT_TRUE(std::filesystem::is_directory(home.path() / ".cache/Quillmoor/Logs"));
}

}  // namespace
}  // namespace quillmoor

#include "server/VirtualPathMapper.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "server/TestLocationSource.h"
#include "support/TestDirectories.h"

namespace quillmoor {
namespace {

namespace fs = std::filesystem;
using Kind = VirtualPathLocation::Kind;

constexpr const char* kSMBID = "0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9";
constexpr const char* kS3ID = "11111111-2222-3333-4444-555555555555";

class VirtualPathMapperTest : public ::testing::Test {
protected:
    void SetUp() override {
        films = canonical(folder.path()) / "Films";
        shared = canonical(folder.path()) / "Shared" / "Films";
        outside = canonical(folder.path()) / "Outside";
        for (const auto& path : {films / "Drama", shared, outside}) fs::create_directories(path);
        std::ofstream(films / "Drama" / "Heat.mkv") << "x";
        std::ofstream(outside / "secret.txt") << "x";

        source->add({VirtualPathLocation::local(films), "Films", "uuid-films"});
        source->add({VirtualPathLocation::local(shared), "Films", "uuid-shared"});
        source->add({VirtualPathLocation::remote(Kind::smb, kSMBID), "Archive", kSMBID,
                     "externaldrive.connected.to.line.below"});
        source->add({VirtualPathLocation::remote(Kind::s3, kS3ID, "media"), "Films", kS3ID, "cloud.fill"});
    }

    std::string logOf(const std::function<void()>& action) {
        ::testing::internal::CaptureStderr();
        action();
        return ::testing::internal::GetCapturedStderr();
    }

    test::TemporaryFolder folder;
    fs::path films, shared, outside;
    std::shared_ptr<test::TestLocationSource> source = std::make_shared<test::TestLocationSource>();
    VirtualPathMapper mapper{source};
};

TEST_F(VirtualPathMapperTest, RootNamesAreUniqueInConfigurationOrder) {
    const auto roots = mapper.virtualRoots();
    ASSERT_EQ(roots.size(), 4u);
    EXPECT_EQ(roots[0], (VirtualRoot{"Films", "/Films", "folder.fill"}));
    EXPECT_EQ(roots[1], (VirtualRoot{"Films (2)", "/Films (2)", "folder.fill"}));
    EXPECT_EQ(roots[2], (VirtualRoot{"Archive", "/Archive", "externaldrive.connected.to.line.below"}));
    EXPECT_EQ(roots[3], (VirtualRoot{"Films (3)", "/Films (3)", "cloud.fill"}));
}

TEST_F(VirtualPathMapperTest, VirtualPathsResolveToLocalFilesAndRemoteAddresses) {
    const std::string heat = (films / "Drama" / "Heat.mkv").string();
    EXPECT_EQ(mapper.virtualToAbsolute("/Films/Drama/Heat.mkv"), heat);
    EXPECT_EQ(mapper.virtualToAbsolute("/Films"), films.string());
    EXPECT_EQ(mapper.virtualToAbsolute("/Films/"), films.string());
    EXPECT_EQ(mapper.virtualToAbsolute("Films"), films.string());
    // The file need not exist; a name with two dots inside is a plain name.
    EXPECT_EQ(mapper.virtualToAbsolute("/Films (2)/a..b.mkv"), (shared / "a..b.mkv").string());
    EXPECT_EQ(mapper.virtualToAbsolute("/Archive"), std::string("smb://") + kSMBID + "/");
    EXPECT_EQ(mapper.virtualToAbsolute("/Archive/Concerts/Live.mkv"),
              std::string("smb://") + kSMBID + "/Concerts/Live.mkv");

    EXPECT_EQ(mapper.parseVirtualPath("/Films/Drama/Heat.mkv"), (LocationMatch{"uuid-films", "Drama/Heat.mkv"}));
    EXPECT_EQ(mapper.parseVirtualPath("/Archive"), (LocationMatch{kSMBID, ""}));
}

TEST_F(VirtualPathMapperTest, RefusedPathsYieldNothingWithTheirWarning) {
    struct Case {
        const char* path;
        const char* warning;  // nullptr: no log line at all
    };
    const Case cases[] = {
        {"/", nullptr},
        {"", "Invalid virtual path: "},
        {"/Films//Drama", "Path traversal attempt rejected (empty segment): /Films//Drama"},
        {"/Films/../Outside", "Path traversal attempt rejected: /Films/../Outside"},
        {"/Films/./x", "Path traversal attempt rejected: /Films/./x"},
        {"/../x", "No location found for virtual root: .."},
        {"/Nowhere/x", "No location found for virtual root: Nowhere"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        std::optional<std::string> result;
        const std::string log = logOf([&] { result = mapper.virtualToAbsolute(c.path); });
        EXPECT_FALSE(result.has_value());
        if (c.warning)
            EXPECT_NE(log.find(c.warning), std::string::npos) << log;
        else
            EXPECT_EQ(log, "");
    }
    std::string nul = "/Films/a";
    nul.push_back('\0');
    EXPECT_FALSE(mapper.virtualToAbsolute(nul));
    // Parsing is silent about an empty path.
    EXPECT_EQ(logOf([&] { EXPECT_FALSE(mapper.parseVirtualPath("")); }), "");
}

TEST_F(VirtualPathMapperTest, SymbolicLinksLeavingTheLocationAreRefused) {
    fs::create_symlink(outside, films / "escape");
    fs::create_symlink(films / "Drama", films / "inside");
    const std::string log = logOf([&] { EXPECT_FALSE(mapper.virtualToAbsolute("/Films/escape/secret.txt")); });
    EXPECT_NE(log.find("Path traversal attempt detected: /Films/escape/secret.txt -> " +
                       (films / "escape/secret.txt").string()),
              std::string::npos)
        << log;
    EXPECT_EQ(mapper.virtualToAbsolute("/Films/inside/Heat.mkv"), (films / "Drama" / "Heat.mkv").string());
}

TEST_F(VirtualPathMapperTest, AbsolutePathsMapBackToVirtualPaths) {
    const fs::path inner = films / "Drama";
    source->add({VirtualPathLocation::local(inner), "Drama", "uuid-inner"});
    mapper.invalidateCache();

    EXPECT_EQ(mapper.virtualPath((shared / "x.mkv").string()), "/Films (2)/x.mkv");
    // Nested locations resolve to the innermost one.
    EXPECT_EQ(mapper.virtualPath((inner / "Heat.mkv").string()), "/Drama/Heat.mkv");
    EXPECT_EQ(mapper.virtualPath(films.string()), "/Films");
    EXPECT_EQ(mapper.virtualPath((outside / "secret.txt").string()), std::nullopt);
    // Remote addresses: the UUID in any letter case; S3 drops the location's key prefix.
    EXPECT_EQ(mapper.virtualPath("smb://0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9/Concerts/Live.mkv"),
              "/Archive/Concerts/Live.mkv");
    EXPECT_EQ(mapper.virtualPath(std::string("s3://") + kS3ID + "/media/Heat.mkv"), "/Films (3)/Heat.mkv");
    EXPECT_EQ(mapper.virtualPath(std::string("s3://") + kS3ID + "/mediathek/Heat.mkv"),
              "/Films (3)/mediathek/Heat.mkv");
    EXPECT_EQ(mapper.virtualPath(std::string("webdav://") + kSMBID + "/x"), std::nullopt);
    EXPECT_EQ(mapper.virtualPath("s3://not-a-uuid/x"), std::nullopt);
    EXPECT_EQ(mapper.pathCacheCount(), 9u);  // misses are cached too
}

TEST_F(VirtualPathMapperTest, ConstructingVirtualPathsFromLocationMatches) {
    EXPECT_EQ(mapper.constructVirtualPath({"uuid-shared", ""}), "/Films (2)");
    EXPECT_EQ(mapper.constructVirtualPath({"uuid-shared", "a/b.mkv"}), "/Films (2)/a/b.mkv");
    const std::string log = logOf([&] { EXPECT_FALSE(mapper.constructVirtualPath({"UUID-SHARED", ""})); });
    EXPECT_NE(log.find("No location found for UUID: UUID-SHARED"), std::string::npos);

    std::vector<FileKey> keys = {{"uuid-films", "Drama/Heat.mkv"}, {"gone", "a"}, {kSMBID, ""}, {"gone", "b"}};
    std::unordered_map<FileKey, std::string, FileKeyHash> paths;
    const std::string warnings = logOf([&] { paths = mapper.constructVirtualPaths(keys); });
    EXPECT_EQ(paths.size(), 2u);
    EXPECT_EQ(paths.at(keys[0]), "/Films/Drama/Heat.mkv");
    EXPECT_EQ(paths.at(keys[2]), "/Archive");
    std::size_t count = 0;
    for (std::size_t at = warnings.find("No location found for UUID: gone"); at != std::string::npos;
         at = warnings.find("No location found for UUID: gone", at + 1))
        ++count;
    EXPECT_EQ(count, 2u);
    EXPECT_TRUE(mapper.constructVirtualPaths({}).empty());
}

TEST_F(VirtualPathMapperTest, InvalidationRebuildsNamesAndDropsCachedPaths) {
    const std::string file = (shared / "x.mkv").string();
    EXPECT_EQ(mapper.virtualPath(file), "/Films (2)/x.mkv");
    source->clear();
    source->add({VirtualPathLocation::local(shared), "Films", "uuid-shared"});
    // Until invalidated, the old names and the cached answer stay.
    EXPECT_EQ(mapper.virtualPath(file), "/Films (2)/x.mkv");
    mapper.invalidateCache();
    EXPECT_EQ(mapper.pathCacheCount(), 0u);
    EXPECT_EQ(mapper.virtualPath(file), "/Films/x.mkv");
    EXPECT_EQ(mapper.virtualRoots().size(), 1u);
}

TEST_F(VirtualPathMapperTest, PathCacheIsEmptiedWhenFull) {
    for (std::size_t i = 0; i < VirtualPathMapper::kPathCacheLimit; ++i) mapper.virtualPath("s3://x/" + std::to_string(i));
    EXPECT_EQ(mapper.pathCacheCount(), VirtualPathMapper::kPathCacheLimit);
    mapper.virtualPath("s3://x/0");  // a cached key: nothing changes
    EXPECT_EQ(mapper.pathCacheCount(), VirtualPathMapper::kPathCacheLimit);
    mapper.virtualPath("s3://x/new");
    EXPECT_EQ(mapper.pathCacheCount(), 1u);
}

}  // namespace
}  // namespace quillmoor

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <system_error>

#include "library/LocalFileAccessProvider.h"
#include "support/TestDirectories.h"

namespace quillmoor {
namespace {

namespace fs = std::filesystem;

class LocalFileAccessProviderTest : public ::testing::Test {
  protected:
    void SetUp() override {
        root_ = temporary_.path();
        fs::create_directories(root_ / "dir");
        std::ofstream(root_ / "file.bin") << "0123456789";
        std::ofstream(root_ / ".hidden") << "h";
        fs::create_directory_symlink(root_ / "dir", root_ / "link");
        fs::create_symlink(root_ / "gone", root_ / "dangling");
    }
    void TearDown() override { fs::remove_all(root_); }
    std::string path(const char* name) const { return (root_ / name).string(); }
    static std::string text(const std::vector<uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

    test::TemporaryFolder temporary_;

    fs::path root_;
    std::shared_ptr<FileAccessProvider> provider_ = std::make_shared<LocalFileAccessProvider>();
};

TEST_F(LocalFileAccessProviderTest, RangedReads) {
    EXPECT_EQ(text(provider_->readData(path("file.bin"), 2, 3)), "234");
    EXPECT_EQ(text(provider_->readData(path("file.bin"), 7, 100)), "789");
    EXPECT_TRUE(provider_->readData(path("file.bin"), 10, 5).empty());
    EXPECT_TRUE(provider_->readData(path("file.bin"), 50, 5).empty());
    EXPECT_THROW(provider_->readData(path("file.bin"), -1, 5), std::system_error);
    EXPECT_THROW(provider_->readData(path("missing"), 0, 5), std::system_error);
    EXPECT_EQ(text(provider_->readFile(path("file.bin"))), "0123456789");
    EXPECT_THROW(provider_->readFile(path("dir")), std::system_error);
}

TEST_F(LocalFileAccessProviderTest, ListingKeepsHiddenNamesAndDoesNotFollowLinks) {
    auto entries = provider_->listDirectory(root_.string());
    std::map<std::string, FileEntry> byName;
    for (auto& entry : entries) byName[entry.name] = entry;
    ASSERT_EQ(byName.size(), 5u);
    EXPECT_TRUE(byName.count(".hidden"));
    EXPECT_TRUE(byName["dir"].isDirectory);
    EXPECT_FALSE(byName["link"].isDirectory);
    EXPECT_EQ(byName["link"].size, static_cast<int64_t>((root_ / "dir").string().size()));
    EXPECT_EQ(byName["file.bin"].providerPath, path("file.bin"));
    EXPECT_EQ(byName["file.bin"].size, 10);
    EXPECT_EQ(provider_->fileSize(path("link")), static_cast<int64_t>((root_ / "dir").string().size()));
    EXPECT_THROW(provider_->listDirectory(path("file.bin")), std::system_error);
    EXPECT_THROW(provider_->listDirectory(path("missing")), std::system_error);
}

TEST_F(LocalFileAccessProviderTest, ExistenceInfoReadersAndConnection) {
    EXPECT_TRUE(provider_->fileExists(path("dir")));
    EXPECT_TRUE(provider_->fileExists(path("link")));
    EXPECT_FALSE(provider_->fileExists(path("dangling")));
    const FileProviderInfo info = provider_->fileInfo(path("file.bin"));
    EXPECT_EQ(info.size, 10);
    EXPECT_TRUE(info.modifiedAt);
    EXPECT_FALSE(info.entityTag);
    EXPECT_FALSE(info.contentType);
    EXPECT_THROW(provider_->fileInfo(path("missing")), std::system_error);
    EXPECT_TRUE(provider_->isLocal());
    EXPECT_NE(provider_->sourceIdentityKey(), provider_->sourceIdentityKey());
    EXPECT_EQ(provider_->checkConnection(), std::nullopt);

    auto missing = provider_->makeFileReader(path("missing"));
    EXPECT_THROW(missing->read(0, 1), std::system_error);
    auto reader = provider_->makeFileReader(path("file.bin"));
    EXPECT_EQ(reader->preferredReadSize(), 4 * 1024 * 1024);
    EXPECT_EQ(text(reader->read(8, 10)), "89");
    reader->close();
}

}  // namespace
}  // namespace quillmoor

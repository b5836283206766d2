#include "foundation/KeychainHelper.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>

#include "support/TestDirectories.h"

namespace quillmoor {
namespace {

mode_t modeOf(const std::filesystem::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return 0;
    return info.st_mode & 0777;
}

class KeychainHelperTests : public ::testing::Test {
protected:
    test::TemporaryFolder folder;
    std::filesystem::path directory = folder.path() / "secrets";
    KeychainHelper keychain{directory};
};

TEST_F(KeychainHelperTests, StoresPasswordsByServiceAndAccount) {
    EXPECT_EQ(keychain.password("svc", "acct"), std::nullopt);
    keychain.savePassword("svc", "acct", "s3cret");
    keychain.savePassword("svc", "other", "two");
    keychain.savePassword("svc2", "acct", "three");
    keychain.savePassword("svc", "acct", "replaced");

    KeychainHelper reopened(directory);
    EXPECT_EQ(reopened.password("svc", "acct"), "replaced");
    EXPECT_EQ(reopened.password("svc", "other"), "two");
    EXPECT_EQ(reopened.password("svc2", "acct"), "three");

    reopened.deletePassword("svc", "acct");
    reopened.deletePassword("svc", "never");
    EXPECT_EQ(keychain.password("svc", "acct"), std::nullopt);
    EXPECT_EQ(keychain.password("svc", "other"), "two");
}

TEST_F(KeychainHelperTests, FolderIsPrivateAndFilesAreOwnerOnly) {
    std::filesystem::create_directories(directory);
    std::filesystem::permissions(directory, std::filesystem::perms::all);  // too wide, narrowed on write
    keychain.savePassword("svc", "acct", "value");
    keychain.writeProtectedFile("identity.pem", "-----BEGIN-----\n");
    EXPECT_EQ(modeOf(directory), 0700u);
    EXPECT_EQ(modeOf(directory / "secrets.json"), 0600u);
    EXPECT_EQ(modeOf(directory / "identity.pem"), 0600u);
    // Nothing but the two files: every write went through a renamed temporary file.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(directory), {}), 2);
}

TEST_F(KeychainHelperTests, UnreadableOrUnparsableSecretsAreAnErrorNotAMissingPassword) {
    keychain.savePassword("svc", "acct", "value");

    std::ofstream(directory / "secrets.json", std::ios::trunc) << "{ truncated";
    try {
        (void)keychain.password("svc", "acct");
        FAIL() << "a damaged secrets file read as no password";
    } catch (const KeychainError& error) {
        EXPECT_EQ(error.kind(), KeychainError::Kind::malformed);
    }
    EXPECT_THROW(keychain.deletePassword("svc", "acct"), KeychainError);
    // Saving again repairs the store; the damaged file is kept aside, not overwritten.
    keychain.savePassword("svc", "new", "x");
    EXPECT_EQ(keychain.password("svc", "new"), "x");
    EXPECT_EQ(keychain.password("svc", "acct"), std::nullopt);
    std::ifstream damaged(directory / "secrets.json.damaged");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(damaged), {}), "{ truncated");
    EXPECT_EQ(modeOf(directory / "secrets.json"), 0600u);

    std::filesystem::remove(directory / "secrets.json");
    std::filesystem::create_directory(directory / "secrets.json");  // exists, cannot be read as a file
    try {
        (void)keychain.password("svc", "acct");
        FAIL() << "an unreadable secrets file read as no password";
    } catch (const KeychainError& error) {
        EXPECT_EQ(error.kind(), KeychainError::Kind::unreadable);
    }
}

TEST_F(KeychainHelperTests, ErrorTextsNeverCarryTheSecret) {
    keychain.savePassword("svc", "acct", "hunter2-secret");
    std::ofstream(directory / "secrets.json", std::ios::trunc) << R"({"svc": {"acct": "hunter2-secret")";
    try {
        (void)keychain.password("svc", "acct");
        FAIL();
    } catch (const KeychainError& error) {
        EXPECT_EQ(std::string(error.what()).find("hunter2"), std::string::npos);
    }
}

TEST_F(KeychainHelperTests, ProtectedFiles) {
    EXPECT_EQ(keychain.readProtectedFile("key.pem"), std::nullopt);
    keychain.writeProtectedFile("key.pem", std::string("PEM\0bytes", 9));
    EXPECT_EQ(keychain.readProtectedFile("key.pem"), std::string("PEM\0bytes", 9));
    keychain.removeProtectedFile("key.pem");
    keychain.removeProtectedFile("key.pem");
    EXPECT_EQ(keychain.readProtectedFile("key.pem"), std::nullopt);

    for (const char* name : {"", ".", "..", "../escape.pem", "a/b", "secrets.json"}) {
        EXPECT_THROW(keychain.writeProtectedFile(name, "x"), KeychainError) << name;
        EXPECT_THROW((void)keychain.readProtectedFile(name), KeychainError) << name;
    }
    EXPECT_FALSE(std::filesystem::exists(folder.path() / "escape.pem"));
}

TEST_F(KeychainHelperTests, InvalidUtf8SecretIsRefusedWithoutTouchingStoredOnes) {
    keychain.savePassword("svc", "acct", "kept");
    EXPECT_THROW(keychain.savePassword("svc", "bad", "\xff\xfe"), KeychainError);
    EXPECT_EQ(keychain.password("svc", "acct"), "kept");
}

// A write interrupted by a kill leaves ".<name>.tmp-<random>" beside the secret; the next start
// removes it (it may hold a secret), and only it.
TEST_F(KeychainHelperTests, LeftoverTemporaryFilesAreRemovedAtStart) {
    keychain.savePassword("svc", "acct", "s3cret");
    keychain.writeProtectedFile("identity.pem", "PEM");
    std::ofstream(directory / ".secrets.json.tmp-abcdefghij") << "{ half";
    std::ofstream(directory / ".identity.pem.tmp-0123456789") << "half PEM";
    KeychainHelper reopened(directory);
    EXPECT_FALSE(std::filesystem::exists(directory / ".secrets.json.tmp-abcdefghij"));
    EXPECT_FALSE(std::filesystem::exists(directory / ".identity.pem.tmp-0123456789"));
    EXPECT_EQ(reopened.password("svc", "acct"), "s3cret");
    EXPECT_EQ(reopened.readProtectedFile("identity.pem"), "PEM");
}

}  // namespace
}  // namespace quillmoor

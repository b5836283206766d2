#include <gtest/gtest.h>

#include <fstream>

#include "foundation/KeychainHelper.h"
#include "store/ProfilePasscodeKeychainStore.h"
#include "support/TestDirectories.h"

namespace quillmoor {
namespace {

using Passcodes = ProfilePasscodeKeychainStore;

// A secrets store that cannot be read is an error of its own, said in the log; a wrong pass code
// is not.
TEST(ProfilePasscodeVerificationTests, AnUnreadableSecretsStoreIsReportedApartFromAWrongPasscode) {
    test::TemporaryFolder folder;
    const auto directory = folder.path() / "secrets";
    KeychainHelper keychain(directory);
    keychain.savePassword(Passcodes::kService, "p", Passcodes::makeVerifierText("4711"));
    const std::string unreadableLine =
        "Cannot check the pass code of profile p: the secrets store cannot be read";

    testing::internal::CaptureStderr();
    EXPECT_TRUE(Passcodes::verify(keychain, "p", "4711"));
    EXPECT_FALSE(Passcodes::verify(keychain, "p", "0000"));
    EXPECT_EQ(testing::internal::GetCapturedStderr().find(unreadableLine), std::string::npos);

    // Damaged (cannot be parsed), then unreadable (a folder where the file should be).
    std::filesystem::remove(directory / "secrets.json");
    std::ofstream(directory / "secrets.json") << "{ damaged";
    testing::internal::CaptureStderr();
    EXPECT_FALSE(Passcodes::verify(keychain, "p", "4711"));
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find(unreadableLine + " (The secrets file cannot be parsed)"), std::string::npos) << log;

    std::filesystem::remove(directory / "secrets.json");
    std::filesystem::create_directory(directory / "secrets.json");
    testing::internal::CaptureStderr();
    EXPECT_FALSE(Passcodes::verify(keychain, "p", "4711"));
    log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find(unreadableLine + " (Cannot read secrets.json"), std::string::npos) << log;
}

}  // namespace
}  // namespace quillmoor

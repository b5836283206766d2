#include "foundation/AppReviewCheck.h"

#include <gtest/gtest.h>

#include "foundation/UserDefaults.h"
#include "support/TestDirectories.h"

namespace quillmoor {
namespace {

class AppReviewCheckTest : public ::testing::Test {
  protected:
    test::TemporaryFolder folder;
    UserDefaults defaults{folder.path() / "settings.json"};
};

TEST_F(AppReviewCheckTest, RecordStoresAnnouncesAndIsReadBackAfterARestart) {
    AppReviewCheck check(defaults);
    int announcements = 0;
    check.addObserver([&] {
        ++announcements;
        EXPECT_EQ(check.latestProdVersion(), "2.4.1");  // observers see the new status
    });
    check.record(false, "  2.4.1\n", true);
    EXPECT_EQ(announcements, 1);
    EXPECT_FALSE(check.effectiveIsAppReview());
    EXPECT_EQ(check.effectiveUpdateAvailable(), true);

    // A new process knows the stored status before any record arrives.
    UserDefaults reread{folder.path() / "settings.json"};
    AppReviewCheck next(reread);
    EXPECT_EQ(next.latestProdVersion(), "2.4.1");
    EXPECT_EQ(next.effectiveUpdateAvailable(), true);
    EXPECT_FALSE(next.effectiveIsAppReview());
}

TEST_F(AppReviewCheckTest, AbsentReviewFlagChangesNothing) {
    AppReviewCheck check(defaults);
    int announcements = 0;
    check.addObserver([&] { ++announcements; });
    check.record(std::nullopt, "9.9", true);
    EXPECT_EQ(announcements, 0);
    EXPECT_FALSE(defaults.hasKey(AppReviewCheck::kUpdateAvailableKey));
    EXPECT_EQ(check.effectiveUpdateAvailable(), std::nullopt);
    EXPECT_EQ(check.latestProdVersion(), std::nullopt);
}

TEST_F(AppReviewCheckTest, BlankVersionRemovesTheStoredOne) {
    defaults.set(AppReviewCheck::kLatestProdVersionKey, "1.0");
    AppReviewCheck check(defaults);
    check.record(true, "   ", false);
    EXPECT_FALSE(defaults.hasKey(AppReviewCheck::kLatestProdVersionKey));
    EXPECT_EQ(check.latestProdVersion(), std::nullopt);
    EXPECT_TRUE(check.effectiveIsAppReview());
}

TEST_F(AppReviewCheckTest, StoredKeysAloneWithoutARecord) {
    defaults.set(AppReviewCheck::kIsAppReviewKey, true);
    defaults.set(AppReviewCheck::kUpdateAvailableKey, false);
    AppReviewCheck check(defaults);
    EXPECT_TRUE(check.effectiveIsAppReview());
    EXPECT_EQ(check.effectiveUpdateAvailable(), false);
}

}  // namespace
}  // namespace quillmoor

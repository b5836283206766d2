#include <gtest/gtest.h>

#include <future>

#include "library/scanner/LibraryValidator.h"

namespace quillmoor {
namespace {

TEST(LibraryValidatorTests, RunningWhileATaskIsHeldOrProgressIsPublished) {
    LibraryValidator validator;
    EXPECT_FALSE(validator.isValidationInProgress());

    // A registered task without published progress.
    std::promise<void> release;
    auto released = release.get_future().share();
    auto handle =
        validator.validationTaskOwner().startIfIdle([released](std::stop_token) { released.wait(); });
    ASSERT_TRUE(handle);
    EXPECT_TRUE(validator.isValidationInProgress());
    EXPECT_TRUE(validator.isValidationRunning());
    release.set_value();
    handle->task->value();
    validator.validationTaskOwner().clear(handle->id);
    EXPECT_FALSE(validator.isValidationInProgress());

    // Published progress without a task, even a finished run's.
    ValidationProgress progress;
    progress.currentPath = "Preparing validation...";
    progress.isComplete = true;
    validator.validationProgress().set(progress);
    EXPECT_TRUE(validator.isValidationInProgress());
    validator.validationProgress().set(std::nullopt);
    EXPECT_FALSE(validator.isValidationRunning());
}

}  // namespace
}  // namespace quillmoor

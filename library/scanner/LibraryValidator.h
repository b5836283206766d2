#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "foundation/ExclusiveTaskOwner.h"
#include "foundation/Observable.h"
#include "library/scanner/LibraryScanner.h"

namespace quillmoor {

// Progress of a library validation run, as the validator publishes it.
struct ValidationProgress {
    std::string currentPath;
    int64_t filesValidated = 0;
    int64_t totalFiles = 0;
    bool isComplete = false;
    int64_t successCount = 0;
    int64_t failureCount = 0;
    bool operator==(const ValidationProgress&) const = default;
};

// The library validator's run state: the owner of its validation runs and its published progress.
// The scanner, the cleaner and the library pane ask it whether a validation is running, since a
// scan, a cleanup and a validation must not overlap.
class LibraryValidator : public ValidationActivity {
  public:
    // True while the task owner holds a validation task or a progress value is published (a run
    // that has not yet registered its task, or a finished run whose progress is still shown).
    // Never blocks beyond the owner's short lock.
    bool isValidationInProgress() const;
    bool isValidationRunning() const override { return isValidationInProgress(); }

    ExclusiveTaskOwner<void>& validationTaskOwner() { return validationTaskOwner_; }
    Observable<std::optional<ValidationProgress>>& validationProgress() { return validationProgress_; }

  private:
    ExclusiveTaskOwner<void> validationTaskOwner_;
    Observable<std::optional<ValidationProgress>> validationProgress_;
};

}  // namespace quillmoor

#include "library/scanner/LibraryValidator.h"

namespace quillmoor {

bool LibraryValidator::isValidationInProgress() const {
    if (validationTaskOwner_.isRunning()) return true;
    return validationProgress_.get().has_value();
}

}  // namespace quillmoor

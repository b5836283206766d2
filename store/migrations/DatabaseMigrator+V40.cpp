// Upgrade step 40: Completes the duration triggers where one is missing.

#include <SQLiteCpp/Database.h>

#include "store/migrations/DatabaseMigrator.h"
#include "store/SQLiteBinding.h"

namespace quillmoor {

void DatabaseMigrator::migrationV40() const {
    bool complete = true;
    runStep(40, true, [&] {
        for (const auto trigger : linkedMediaDurationTriggerNames()) {
            if (!triggerExists(trigger)) {
                complete = false;
                break;
            }
        }
        if (!complete) {
            runInTransaction(connection_, TransactionMode::deferred, [&] { ensureLinkedMediaDurationIntegrity(); });
        }
    });
    logger_.info(complete ? "Linked-media duration hardening was already complete"
                          : "Successfully completed linked-media duration hardening");
}

}  // namespace quillmoor

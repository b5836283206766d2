// Upgrade step 39: Repairs episode and song durations and adds the triggers that keep them.

#include <SQLiteCpp/Database.h>

#include "store/migrations/DatabaseMigrator.h"
#include "store/SQLiteBinding.h"

namespace quillmoor {

void DatabaseMigrator::migrationV39() const {
    runStep(39, true, [&] {
        runInTransaction(connection_, TransactionMode::deferred, [&] { ensureLinkedMediaDurationIntegrity(); });
    });
    logger_.info("Successfully repaired and guarded linked-media durations");
}

}  // namespace quillmoor

// Upgrade step 42: Subtitle provider cache tables.

#include <SQLiteCpp/Database.h>

#include "store/migrations/DatabaseMigrator.h"
#include "store/SQLiteBinding.h"

namespace quillmoor {

void DatabaseMigrator::migrationV42() const {
    runStep(42, true, [&] {
        runInTransaction(connection_, TransactionMode::deferred, [&] { createSubtitleCacheTables(); });
    });
    logger_.info("Successfully created subtitle provider cache tables");
}

}  // namespace quillmoor

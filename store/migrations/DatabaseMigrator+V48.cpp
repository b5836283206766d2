// Upgrade step 48: Search history of each profile.

#include <SQLiteCpp/Database.h>

#include "store/migrations/DatabaseMigrator.h"
#include "store/SQLiteBinding.h"

namespace quillmoor {

void DatabaseMigrator::migrationV48() const {
    runStep(48, true, [&] {
        runInTransaction(connection_, TransactionMode::deferred, [&] { createProfileSearchHistoryTable(); });
    });
    logger_.info("Successfully created profile search history table");
}

}  // namespace quillmoor

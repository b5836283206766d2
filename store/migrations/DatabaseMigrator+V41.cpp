// Upgrade step 41: Podcast numbering columns.

#include <SQLiteCpp/Database.h>

#include "store/migrations/DatabaseMigrator.h"
#include "store/SQLiteBinding.h"

namespace quillmoor {

void DatabaseMigrator::migrationV41() const {
    runStep(41, true, [&] {
        runInTransaction(connection_, TransactionMode::deferred, [&] { addPodcastNumberingColumns(); });
    });
    logger_.info("Successfully added podcast numbering metadata");
}

}  // namespace quillmoor

// Upgrade step 47: Subtitle files of the library locations.

#include <SQLiteCpp/Database.h>

#include "store/migrations/DatabaseMigrator.h"
#include "store/SQLiteBinding.h"

namespace quillmoor {

void DatabaseMigrator::migrationV47() const {
    runStep(47, true, [&] {
        runInTransaction(connection_, TransactionMode::deferred, [&] { createSubtitleLocalAssetsTable(); });
    });
    logger_.info("Successfully created subtitle local asset table");
}

}  // namespace quillmoor

// Upgrade step 43: Live status of YouTube episodes.

#include <SQLiteCpp/Database.h>

#include "store/migrations/DatabaseMigrator.h"

namespace quillmoor {

void DatabaseMigrator::migrationV43() const {
    runStep(43, true, [&] { addColumnWhenMissing("episodes", "youtube_live_status", "TEXT NULL"); });
    logger_.info("Successfully added youtube_live_status episode column");
}

}  // namespace quillmoor

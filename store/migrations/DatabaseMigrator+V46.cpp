// Upgrade step 46: Lets several camera rows (one per media profile) share one endpoint.

#include <SQLiteCpp/Database.h>

#include "store/migrations/DatabaseMigrator.h"

namespace quillmoor {

void DatabaseMigrator::migrationV46() const {
    runStep(46, true, [&] {
        executeAll({
            "DROP INDEX IF EXISTS idx_cameras_endpoint_uuid",
            "CREATE INDEX IF NOT EXISTS idx_cameras_endpoint_uuid ON cameras(endpoint_uuid) WHERE endpoint_uuid IS NOT NULL",
        });
    });
    logger_.info("Successfully relaxed camera endpoint index for multi-profile devices");
}

}  // namespace quillmoor

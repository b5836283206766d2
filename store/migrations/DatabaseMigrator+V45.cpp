// Upgrade step 45: Cameras and the camera switch of access policies.

#include <SQLiteCpp/Database.h>

#include "store/migrations/DatabaseMigrator.h"

namespace quillmoor {

void DatabaseMigrator::migrationV45() const {
    runStep(45, true, [&] {
        createCamerasTable();
        ensureAllowCamerasColumn();
    });
    logger_.info("Successfully created cameras and allow_cameras profile policy column");
}

}  // namespace quillmoor

// Upgrade step 32: Probed technical metadata of files.

#include <SQLiteCpp/Database.h>

#include "store/migrations/DatabaseMigrator.h"

namespace quillmoor {

void DatabaseMigrator::migrationV32() const {
    runStep(32, false, [&] { createFileMetadataTable(); });
    logger_.info("Successfully created file metadata schema");
}

}  // namespace quillmoor

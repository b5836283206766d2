// Upgrade step 34: Profile pass-code flag, access policies and folder rules.

#include <SQLiteCpp/Database.h>

#include "store/migrations/DatabaseMigrator.h"

namespace quillmoor {

void DatabaseMigrator::migrationV34() const {
    runStep(34, false, [&] {
        addColumnWhenMissing("profiles", "is_password_protected", "INTEGER NOT NULL DEFAULT 0");
        createProfileAccessPolicyTables();
    });
    logger_.info("Successfully added profile access policy schema");
}

}  // namespace quillmoor

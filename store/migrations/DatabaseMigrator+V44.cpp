// Upgrade step 44: Radio stations and the radio switch of access policies.

#include <SQLiteCpp/Database.h>

#include "store/migrations/DatabaseMigrator.h"

namespace quillmoor {

void DatabaseMigrator::migrationV44() const {
    runStep(44, true, [&] {
        createRadioStationsTable();
        ensureAllowRadioColumn();
    });
    logger_.info("Successfully created radio_stations and allow_radio profile policy column");
}

}  // namespace quillmoor

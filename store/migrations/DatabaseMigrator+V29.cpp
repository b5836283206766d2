// Upgrade step 29: IPTV tables.

#include <SQLiteCpp/Database.h>

#include "store/migrations/DatabaseMigrator.h"

namespace quillmoor {

void DatabaseMigrator::migrationV29() const {
    runStep(29, false, [&] { createIPTVTables(); });
    logger_.info("Successfully created IPTV tables (iptv_providers, iptv_categories, iptv_channels, iptv_epg_programs)");
}

}  // namespace quillmoor

// Upgrade step 36: Merges M3U categories of one provider that share a name.

#include <SQLiteCpp/Database.h>

#include <exception>
#include <string>

#include "store/DataStoreError.h"
#include "store/migrations/DatabaseMigrator.h"

namespace quillmoor {

void DatabaseMigrator::migrationV36() const {
    try {
        execute("BEGIN IMMEDIATE");
    } catch (const std::exception& error) {
        throw DataStoreError::migrationFailed(std::string("Migration v36 failed: ") + error.what());
    }
    try {
        // Channels of a duplicate M3U category move to the first category of that provider and name.
        execute(
            "UPDATE iptv_channels SET category_id = ("
            "SELECT MIN(c2.id) FROM iptv_categories c1 JOIN iptv_categories c2 "
            "ON c2.provider_id = c1.provider_id AND c2.name = c1.name AND c2.external_id IS NULL "
            "WHERE c1.id = iptv_channels.category_id) "
            "WHERE category_id IN (SELECT id FROM iptv_categories WHERE external_id IS NULL)");
        execute(
            "DELETE FROM iptv_categories WHERE external_id IS NULL AND id NOT IN ("
            "SELECT MIN(id) FROM iptv_categories WHERE external_id IS NULL GROUP BY provider_id, name)");
        execute("COMMIT");
    } catch (const std::exception& error) {
        connection_.tryExec("ROLLBACK");
        throw DataStoreError::migrationFailed(std::string("Migration v36 failed: ") + error.what());
    }
    logger_.info("Successfully collapsed duplicate M3U IPTV categories");
}

}  // namespace quillmoor

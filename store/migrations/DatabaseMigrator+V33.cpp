// Upgrade step 33: Capture location columns of file metadata.

#include <SQLiteCpp/Database.h>

#include "store/migrations/DatabaseMigrator.h"

namespace quillmoor {

void DatabaseMigrator::migrationV33() const {
    runStep(33, false, [&] {
        addColumnWhenMissing("file_metadata", "metadata_probe_version", "INTEGER NOT NULL DEFAULT 1");
        for (const char* column : {"location_latitude", "location_longitude", "location_elevation_meters",
                                   "location_horizontal_error_meters"})
            addColumnWhenMissing("file_metadata", column, "REAL");
        for (const char* column : {"location_name", "location_country", "location_city", "location_sublocation"})
            addColumnWhenMissing("file_metadata", column, "TEXT");
        for (const char* column : {"location_movement_speed_mps", "location_movement_direction_degrees",
                                   "location_capture_direction_degrees"})
            addColumnWhenMissing("file_metadata", column, "REAL");
        executeAll({
            "CREATE INDEX IF NOT EXISTS idx_file_metadata_location_coordinates ON file_metadata(location_latitude, location_longitude) WHERE location_latitude IS NOT NULL AND location_longitude IS NOT NULL",
            "CREATE INDEX IF NOT EXISTS idx_file_metadata_location_country ON file_metadata(location_country) WHERE location_country IS NOT NULL",
            "CREATE INDEX IF NOT EXISTS idx_file_metadata_location_city ON file_metadata(location_city) WHERE location_city IS NOT NULL",
        });
    });
    logger_.info("Successfully added file location metadata schema");
}

}  // namespace quillmoor

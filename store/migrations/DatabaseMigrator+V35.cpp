// Upgrade step 35: Album artwork and the MusicBrainz release group of albums.

#include <SQLiteCpp/Database.h>

#include "store/migrations/DatabaseMigrator.h"

namespace quillmoor {

void DatabaseMigrator::migrationV35() const {
    runStep(35, false, [&] {
        addColumnWhenMissing("albums", "musicbrainz_release_group_id", "TEXT");
        addColumnWhenMissing("albums", "artwork_checked_at", "REAL");
        createAlbumArtworkTable();
        // The release index of albums belongs to every current database, also to one that
        // came from a version that predates it.
        createAlbumsMusicBrainzIndex();
    });
    logger_.info("Successfully created album artwork schema");
}

}  // namespace quillmoor

// Upgrade step 30: Channels fed from playlists.

#include <SQLiteCpp/Database.h>

#include "store/migrations/DatabaseMigrator.h"

namespace quillmoor {

void DatabaseMigrator::migrationV30() const {
    runStep(30, false, [&] { createChannelPlaylistSourcesTable(); });
    logger_.info("Successfully created channel_playlist_sources table");
}

}  // namespace quillmoor

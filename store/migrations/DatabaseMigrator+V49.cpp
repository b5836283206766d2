// Upgrade step 49: YouTube Shorts classification and collection subscriptions.

#include <SQLiteCpp/Database.h>

#include "store/migrations/DatabaseMigrator.h"

namespace quillmoor {

void DatabaseMigrator::migrationV49() const {
    runStep(49, true, [&] {
        if (tableExists("episodes")) addColumnWhenMissing("episodes", "youtube_media_type", "TEXT NULL");
        if (!tableExists("youtube_subscriptions")) {
            createYouTubeSubscriptionsTable("youtube_subscriptions", true);
        } else if (!youTubeSubscriptionsAdmitCollections()) {
            withForeignKeysDisabled([&] { rebuildYouTubeSubscriptionsForCollections(); });
        }
        addColumnWhenMissing("youtube_subscriptions", "include_shorts_in_discovery", "INTEGER NOT NULL DEFAULT 1");
        createYouTubeCollectionItemsTable();
        if (tableExists("channels")) addColumnWhenMissing("channels", "include_youtube_shorts", "INTEGER NOT NULL DEFAULT 1");
    });
    logger_.info("Successfully applied YouTube Shorts / collection schema (v49)");
}

}  // namespace quillmoor

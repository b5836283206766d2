// Upgrade step 31: YouTube subscriptions, their episode columns and channel sources.

#include <SQLiteCpp/Database.h>

#include "store/migrations/DatabaseMigrator.h"

namespace quillmoor {

void DatabaseMigrator::migrationV31() const {
    runStep(31, false, [&] {
        createYouTubeSubscriptionsTable("youtube_subscriptions", true);
        addYouTubeEpisodeColumns();
        createEpisodeYouTubeIndexes();
        createChannelYouTubeSourcesTable();
    });
    logger_.info("Successfully created YouTube subscription schema");
}

}  // namespace quillmoor

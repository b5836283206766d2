// Upgrade step 37: Podcast subscriptions and their episode columns.

#include <SQLiteCpp/Database.h>

#include "store/migrations/DatabaseMigrator.h"

namespace quillmoor {

void DatabaseMigrator::migrationV37() const {
    runStep(37, false, [&] {
        createPodcastSubscriptionsTable();
        addPodcastEpisodeColumns();
        createEpisodePodcastIndexes();
    });
    logger_.info("Successfully created podcast subscription schema");
}

}  // namespace quillmoor

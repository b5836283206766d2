// Upgrade step 38: Podcast switch of profile access policies.

#include <SQLiteCpp/Database.h>

#include "store/migrations/DatabaseMigrator.h"

namespace quillmoor {

void DatabaseMigrator::migrationV38() const {
    runStep(38, true, [&] { ensureAllowPodcastsColumn(); });
    logger_.info("Successfully added allow_podcasts profile policy column");
}

}  // namespace quillmoor

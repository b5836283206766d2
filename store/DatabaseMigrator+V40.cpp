// Upgrade step 40: Completes the duration triggers where one is missing.

#include <SQLiteCpp/Database.h>

#include "store/DatabaseMigrator.h"
#include "store/SQLiteBinding.h"

namespace quillmoor {

void DatabaseMigrator::migrationV40() const {
    bool complete = true;
    runStep(40, true, [&] {
        for (const char* trigger :
             {"trg_episode_files_sync_duration_insert", "trg_episode_files_sync_duration_delete",
              "trg_episode_files_sync_duration_update", "trg_song_files_sync_duration_insert",
              "trg_song_files_sync_duration_delete", "trg_song_files_sync_duration_update",
              "trg_files_sync_linked_media_duration", "trg_episodes_preserve_file_duration",
              "trg_songs_preserve_file_duration"}) {
            if (!triggerExists(trigger)) {
                complete = false;
                break;
            }
        }
        if (!complete) {
            runInTransaction(connection_, TransactionMode::deferred, [&] { ensureLinkedMediaDurationIntegrity(); });
        }
    });
    logger_.info(complete ? "Linked-media duration hardening was already complete"
                          : "Successfully completed linked-media duration hardening");
}

}  // namespace quillmoor

// Where a TV episode's detected intro starts and ends, for the playback starts and offline copies
// of the file at a virtual path.

#include "server/ServerMessageHandlers.h"
#include "store/DataStore.h"

namespace quillmoor {

ServerMessageHandlers::ResolvedIntroBoundaries ServerMessageHandlers::lookupIntroBoundaries(
    const std::string& virtualPath) {
    if (virtualPath.starts_with("trailer:") || virtualPath.starts_with("podcast:")) return {};
    if (!dataStore_) return {};
    std::optional<MediaFile> file;
    try {
        file = lookupMediaFile(virtualPath);
    } catch (const std::exception& error) {
        logger_.debug("Intro boundary lookup skipped; file lookup failed for path=" + virtualPath +
                      " error=" + error.what());
        return {};
    }
    if (!file || !file->id) return {};
    std::optional<int64_t> episodeID;
    try {
        episodeID = dataStore_->getEpisodeId(*file->id);
    } catch (const std::exception& error) {
        logger_.debug("Intro boundary lookup skipped; episode-id lookup failed for fileID=" +
                      std::to_string(*file->id) + " error=" + error.what());
        return {};
    }
    if (!episodeID) return {};
    std::optional<EpisodeIntroBoundaries> record;
    try {
        record = dataStore_->getEpisodeIntroBoundaries(*episodeID);
    } catch (const std::exception& error) {
        logger_.debug("Intro boundary lookup skipped; boundary query failed for episodeID=" +
                      std::to_string(*episodeID) + " error=" + error.what());
        return {};
    }
    if (!record || record->status != IntroDetectionStatus::analyzedHasIntro || !record->introStartSeconds ||
        !record->introEndSeconds) {
        return {};
    }
    return {true, *record->introStartSeconds, *record->introEndSeconds};
}

void ServerMessageHandlers::setIntroBoundaries(pb::StartPlaybackResponse& response,
                                               const ResolvedIntroBoundaries& boundaries) {
    response.set_has_intro(boundaries.hasIntro);
    response.set_intro_start_seconds(boundaries.introStartSeconds);
    response.set_intro_end_seconds(boundaries.introEndSeconds);
}

}  // namespace quillmoor

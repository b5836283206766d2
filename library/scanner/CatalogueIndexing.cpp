#include "library/scanner/CatalogueIndexing.h"

#include <chrono>

namespace quillmoor {

double catalogueTimestampNow() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

std::string episodeLabel(const std::string& name, int64_t season, int64_t episode) {
    return name + " S" + std::to_string(season) + "E" + std::to_string(episode);
}

Episode newEpisodeRecord(int64_t showId, int64_t season, int64_t episode, std::optional<std::string> title,
                         std::optional<std::string> overview, std::optional<double> durationSeconds) {
    Episode record;
    record.showId = showId;
    record.seasonNumber = season;
    record.episodeNumber = episode;
    record.title = std::move(title);
    record.overview = std::move(overview);
    record.durationSeconds = durationSeconds;
    record.createdAt = record.updatedAt = catalogueTimestampNow();
    return record;
}

}  // namespace quillmoor

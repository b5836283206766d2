#include "library/scanner/YouTubeFileIndexer.h"

#include "foundation/DescriptionCleaning.h"
#include "foundation/Text.h"
#include "library/scanner/CatalogueIndexing.h"
#include "library/scanner/YTDLPMetadataParser.h"
#include "library/scanner/YouTubeFileNames.h"

namespace quillmoor {
namespace {

// A description as the catalogue keeps it: cleaned, cut, none when nothing is left.
std::optional<std::string> storedDescription(const std::string& description) {
    std::string cleaned = cleanDescription(description);
    if (cleaned.empty()) return std::nullopt;
    return text::prefixGraphemes(cleaned, YouTubeFileIndexer::kMaximumDescriptionLength);
}

// The episode number of the n-th file (from 0) of one channel and day: MMDD, then MMDD × 100 + n.
int64_t datedEpisodeNumber(const YouTubeDateParseResult& date, int64_t n) {
    const int64_t mmdd = date.month * 100 + date.day;
    return n == 0 ? mmdd : mmdd * 100 + n;
}

}  // namespace

YouTubeFileIndexer::YouTubeFileIndexer(DataStore& dataStore, ProviderManager& providerManager,
                                       AppLogger logger)
    : dataStore_(dataStore),
      channels_(dataStore, providerManager, state_, logger),
      videos_(providerManager, state_, logger),
      logger_(std::move(logger)) {}

void YouTubeFileIndexer::resetForScan() {
    state_ = YouTubeScanState{};
}

std::optional<std::string> YouTubeFileIndexer::youtubeChannelName(const std::filesystem::path& file,
                                                                  const std::filesystem::path& root) {
    const std::string filePath = file.lexically_normal().string();
    const std::string rootPath = root.lexically_normal().string();
    if (filePath.compare(0, rootPath.size(), rootPath) != 0) return std::nullopt;
    // "/media/yt" is no root of "/media/ytb/...": the root must end at a folder boundary.
    if (!rootPath.empty() && rootPath.back() != '/' && filePath.size() > rootPath.size() &&
        filePath[rootPath.size()] != '/') {
        return std::nullopt;
    }
    std::vector<std::string> pieces;
    std::string piece;
    for (std::size_t i = rootPath.size(); i <= filePath.size(); ++i) {
        if (i == filePath.size() || filePath[i] == '/') {
            if (!piece.empty()) pieces.push_back(std::move(piece));
            piece.clear();
        } else {
            piece.push_back(filePath[i]);
        }
    }
    if (pieces.size() < 2) return std::nullopt;
    return pieces.front();
}

void YouTubeFileIndexer::processYouTubeFile(const std::filesystem::path& file,
                                            const std::filesystem::path& sourceLocation,
                                            const MediaFile& existingMediaFile,
                                            std::stop_token cancellation) {
    const auto channelName = youtubeChannelName(file, sourceLocation);
    if (!channelName) {
        logger_.debug("Skipping YouTube file not in a channel subdirectory: " + file.string());
        return;
    }
    const std::string fileName = file.filename().string();
    logger_.info("Processing YouTube file: " + *channelName + " / " + fileName);
    const auto parsed = DirectoryParser::parseYouTubeFilename(fileName);

    const auto show = channels_.findOrCreateYouTubeShow(*channelName, sourceLocation / *channelName);
    if (!show || !show->id) {
        logger_.error("Failed to find or create show for YouTube channel: " + *channelName);
        return;
    }

    std::vector<Episode> episodes;
    ignoringFailure([&] { episodes = dataStore_.getEpisodes(*show->id); });

    // A file indexed by an earlier scan keeps the episode it is linked to.
    std::optional<Episode> existing;
    if (existingMediaFile.id) {
        const auto linkedId = orNothing([&] { return dataStore_.getEpisodeId(*existingMediaFile.id); });
        for (const auto& episode : episodes) {
            if (linkedId && episode.id == linkedId) existing = episode;
        }
    }

    // Numbers already held by another file's episode are passed over, so a video added later
    // never takes over an older video's episode and stored episodes are never renumbered.
    const auto takenByAnotherFile = [&](int64_t season, int64_t number) {
        for (const auto& episode : episodes) {
            if (episode.seasonNumber != season || episode.episodeNumber != number || !episode.id) continue;
            try {
                return dataStore_.getFileCountForEpisode(*episode.id) > 0;
            } catch (const std::exception&) {
                return true;
            }
        }
        return false;
    };

    int64_t season = 0;
    int64_t episodeNumber = 0;
    if (existing) {
        season = existing->seasonNumber;
        episodeNumber = existing->episodeNumber;
    } else if (parsed.date) {
        const std::string key = *channelName + "-" + std::to_string(parsed.date->year) + "-" +
                                std::to_string(parsed.date->month * 100 + parsed.date->day);
        int64_t n = state_.dateCounts[key];
        season = parsed.date->year;
        while (takenByAnotherFile(season, datedEpisodeNumber(*parsed.date, n))) ++n;
        state_.dateCounts[key] = n + 1;
        episodeNumber = datedEpisodeNumber(*parsed.date, n);
    } else {
        int64_t c = state_.datelessCounters[*channelName] + 1;
        while (takenByAnotherFile(0, c)) ++c;
        state_.datelessCounters[*channelName] = c;
        episodeNumber = c;
    }
    const std::string label = episodeLabel(*channelName, season, episodeNumber);

    std::optional<std::string> title;
    std::optional<std::string> description;
    const auto sidecar = YTDLPMetadataParser::infoJSONURL(file);
    const auto local = sidecar ? YTDLPMetadataParser::parseEpisodeMetadata(*sidecar) : std::nullopt;
    if (local) {
        title = local->title.empty() ? parsed.title : local->title;
        description = storedDescription(local->description);
        logger_.info("Loaded local yt-dlp metadata for: " + local->title + " (" + local->videoId + ")");
        channels_.linkYouTubeTagsToShow(*show->id, *channelName, local->categories, local->tags);
    } else if (auto video = videos_.lookupVideoMetadata(*channelName, show->youtubeId, parsed.videoId,
                                                        parsed.title, parsed.date, cancellation)) {
        title = video->title;
        description = storedDescription(video->description);
        logger_.info("Matched YouTube video via API: " + video->title + " (" + video->videoId + ")");
    } else if (!parsed.title.empty()) {
        title = parsed.title;
    }

    if (!existing) {
        for (const auto& episode : episodes) {
            if (episode.seasonNumber == season && episode.episodeNumber == episodeNumber) {
                existing = episode;
                break;
            }
        }
    }

    Episode linked;
    if (existing) {
        linked = *existing;
        if (description && !existing->overview) {
            linked.title = title;
            linked.overview = description;
            ignoringFailure([&] { dataStore_.updateEpisode(linked); });
            logger_.info("Updated metadata for existing YouTube episode: " + label);
        }
    } else {
        try {
            linked = dataStore_.createEpisode(newEpisodeRecord(
                *show->id, season, episodeNumber, title, description, existingMediaFile.durationSeconds));
        } catch (const std::exception&) {
            logger_.error("Failed to create episode record for: " + label);
            return;
        }
    }
    if (linked.id && existingMediaFile.id) {
        ignoringFailure([&] { dataStore_.linkEpisodeToFile(*linked.id, *existingMediaFile.id); });
        logger_.info("Linked file to YouTube episode: " + label);
    }
}

}  // namespace quillmoor

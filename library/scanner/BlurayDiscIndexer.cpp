#include "library/scanner/BlurayDiscIndexer.h"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <system_error>
#include <tuple>

#include "foundation/Regex.h"
#include "library/ProviderManager.h"
#include "library/scanner/DirectoryParser.h"
#include "library/scanner/FailureAbsorbing.h"
#include "library/scanner/MovieRecords.h"
#include "media/BlurayFolders.h"
#include "store/DataStore.h"
#include "store/StoreArea.h"

namespace quillmoor {
namespace {

std::string lastComponent(const std::string& path) {
    const std::filesystem::path folder(path);
    const std::string name = folder.filename().string();
    if (!name.empty()) return name;
    const std::string parent = folder.parent_path().filename().string();  // a path ending in "/"
    return parent.empty() ? "/" : parent;
}

std::string yearText(std::optional<int> year) {
    return year ? std::to_string(*year) : "unknown year";
}

const BlurayTitleInfo& mainTitle(BlurayDiscReader& reader, const std::vector<BlurayTitleInfo>& titles) {
    const uint32_t main = reader.mainTitleIndex();
    const auto found =
        std::find_if(titles.begin(), titles.end(), [&](const auto& t) { return t.index == main; });
    return found == titles.end() ? titles.front() : *found;
}

template <class Value, class Lookup>
std::optional<Value> orNothing(Lookup&& lookup) {
    try {
        return lookup();
    } catch (const std::exception&) {
        return std::nullopt;  // the store and the providers log their own failures
    }
}

}  // namespace

BlurayDiscIndexer::BlurayDiscIndexer(Collaborators collaborators)
    : collaborators_(std::move(collaborators)) {}

void BlurayDiscIndexer::resetForScan() {
    std::lock_guard guard(knownLock_);
    knownFileKeys_.reset();
}

bool BlurayDiscIndexer::isKnownFile(const FileKey& key) {
    std::lock_guard guard(knownLock_);
    if (!knownFileKeys_) {
        // The stored rows that have a duration, read once per scan.
        knownFileKeys_.emplace();
        try {
            for (const auto& [fileKey, fingerprint] : collaborators_.dataStore->getAllFileScanFingerprints())
                if (fingerprint.hasDuration) knownFileKeys_->insert(fileKey);
        } catch (const std::exception& error) {
            logger_.error(std::string("Failed to load known files for BDMV indexing: ") + error.what());
        }
    }
    return knownFileKeys_->contains(key);
}

BlurayDiscIndexer::DiscPlace BlurayDiscIndexer::discPlace(const std::string& discPath) {
    DiscPlace place;
    place.match = orNothing<FileKey>([&] { return collaborators_.pathMapper->locationMatch(discPath); });
    std::vector<std::string> below;
    std::filesystem::path root;
    if (place.match) {
        for (const auto& part : std::filesystem::path(place.match->path))
            if (!part.empty() && part != "/") below.push_back(part.string());
        root = std::filesystem::path(discPath);
        for (std::size_t i = 0; i < below.size(); ++i) root = root.parent_path();
    } else {
        // Outside every location the whole path counts, as it has no root to stop at.
        for (const auto& part : std::filesystem::path(discPath).relative_path())
            if (!part.empty()) below.push_back(part.string());
        root = "/";
    }
    place.components.push_back(root.has_filename() ? root.filename().string() : lastComponent(root.string()));
    place.components.insert(place.components.end(), below.begin(), below.end());
    return place;
}

BlurayDiscIndexer::ShowAndSeason BlurayDiscIndexer::showNameAndSeason(
    const std::vector<std::string>& components) {
    for (std::size_t i = components.size(); i-- > 1;) {
        if (const auto season = DirectoryParser::parseSeasonNumber(components[i]))
            return {components[i - 1], *season};
    }
    const std::string discName = components.empty() ? std::string() : components.back();
    return {DirectoryParser::parseMovieName(discName).titles.front(), 1};
}

std::optional<int> BlurayDiscIndexer::discNumber(const std::string& folderName) {
    static const Regex pattern(R"((?:\b|(?<=\d))(?:dis[ck]|d)\s*[-_.]?\s*(\d{1,3})\b)",
                               Regex::caseInsensitive);
    const auto match = pattern.firstMatch(folderName);
    if (!match) return std::nullopt;
    return DirectoryParser::numberOf((*match)[1].text);
}

std::vector<BlurayTitleInfo> BlurayDiscIndexer::episodeLengthTitles(
    const std::vector<BlurayTitleInfo>& titles) {
    if (titles.size() < 2) return titles;
    std::vector<double> durations;
    for (const auto& title : titles) durations.push_back(title.durationSeconds);
    std::sort(durations.begin(), durations.end());
    const double median = durations[durations.size() / 2];
    std::vector<BlurayTitleInfo> episodes;
    for (const auto& title : titles) {
        const double d = title.durationSeconds;
        if (d >= kEpisodeMinimumSeconds && d >= 0.5 * median && d <= 1.5 * median) episodes.push_back(title);
    }
    return episodes;
}

void BlurayDiscIndexer::processBlurayDisc(const std::string& discPath, LocationType locationType) {
    logger_.info("Processing BDMV disc at: " + discPath);
    const auto reader = BlurayDiscReader::open(discPath);
    if (!reader) {
        logger_.error("Failed to open BDMV disc at: " + discPath);
        return;
    }
    const auto titles = reader->titles(kMinimumTitleLength);
    if (titles.empty()) {
        logger_.warning("No titles found on BDMV disc: " + discPath);
        return;
    }
    const auto discInfo = reader->discInfo();
    const std::string name = lastComponent(discPath);
    switch (locationType) {
        case LocationType::movies:
            logger_.info("Force-routing BDMV disc to movie processing (movies location): " + name);
            return processMovieBlurayDisc(discPath, *reader, titles, discInfo);
        case LocationType::shows:
            logger_.info("Force-routing BDMV disc to TV processing (shows location): " + name);
            return processTVSeasonBlurayDisc(discPath, *reader, titles, discInfo);
        default:
            break;
    }
    const auto kind = classifyBlurayContent(titles);
    logger_.info("BDMV disc classified as " + std::string(rawValue(kind)) + ": " + name + " (" +
                 std::to_string(titles.size()) + " title(s))");
    switch (kind) {
        case BlurayContentType::movie:
            return processMovieBlurayDisc(discPath, *reader, titles, discInfo);
        case BlurayContentType::tvSeason:
            return processTVSeasonBlurayDisc(discPath, *reader, titles, discInfo);
        case BlurayContentType::ambiguous: {
            logger_.info("Ambiguous BDMV content; falling back to directory name parsing for: " + name);
            // Only folders below the location root take part: a root such as /srv/Season 1 says
            // nothing about the discs inside it.
            const auto components = discPlace(discPath).components;
            const bool inSeasonFolder =
                std::any_of(components.begin() + 1, components.end(),
                            [](const auto& c) { return DirectoryParser::parseSeasonNumber(c).has_value(); });
            if (inSeasonFolder) return processTVSeasonBlurayDisc(discPath, *reader, titles, discInfo);
            return processMovieBlurayDisc(discPath, *reader, titles, discInfo);
        }
    }
}

void BlurayDiscIndexer::processMovieBlurayDisc(const std::string& discPath, BlurayDiscReader& reader,
                                               const std::vector<BlurayTitleInfo>& titles,
                                               const BlurayDiscSummary&) {
    auto& store = *collaborators_.dataStore;
    const auto parsed = DirectoryParser::parseMovieName(lastComponent(discPath));
    const std::string& primary = parsed.titles.front();
    logger_.info("Processing movie BDMV: " + primary + " (" + yearText(parsed.year) + ")");
    const auto& main = mainTitle(reader, titles);

    const auto match = orNothing<FileKey>([&] { return collaborators_.pathMapper->locationMatch(discPath); });
    if (!match) {
        logger_.error("Failed to resolve path for BDMV disc: " + discPath);
        return;
    }
    const std::string storedPath = bdmvDiscPath(match->path);
    if (isKnownFile({match->locationId, storedPath})) {
        logger_.debug("BDMV disc already indexed: " + storedPath);
        return;
    }
    const auto row = storeDiscRow(match->locationId, storedPath, main, directoryTotalSize(discPath),
                                  "Failed to create file record for BDMV: ");
    if (!row) return;

    const std::optional<int64_t> year = parsed.year ? std::optional<int64_t>(*parsed.year) : std::nullopt;
    if (const auto existing =
            orNothing<Movie>([&] { return store.findMovieByExactTitleAndYear(primary, year); })) {
        if (existing->id && row->id) {
            ignoringFailure([&] { store.linkMovieToFile(*existing->id, *row->id); });
            logger_.info("Linked BDMV file to movie: " + primary);
        }
        return;
    }

    std::optional<MovieMetadata> details;
    if (const auto& providers = collaborators_.providerManager) {
        const auto hit =
            orNothing<MovieMetadata>([&] { return providers->searchMovieHybrid(primary, year); });
        if (hit && (hit->tmdbId || hit->omdbId)) {
            details = orNothing<MovieMetadata>(
                [&] { return providers->getMovieDetailsHybrid(hit->tmdbId, hit->omdbId, false); });
        } else {
            details = hit;
        }
    }
    if (!collaborators_.movieRecords) {
        logger_.debug("No movie record processing; BDMV disc row left unlinked: " + storedPath);
        return;
    }
    collaborators_.movieRecords->linkDiscToMovieRecord(details, primary, parsed.year, *row, primary);
}

std::optional<MediaFile> BlurayDiscIndexer::storeDiscRow(const std::string& locationId,
                                                         const std::string& storedPath,
                                                         const BlurayTitleInfo& title, int64_t sizeBytes,
                                                         const std::string& failureLine) {
    MediaFile row;
    row.locationId = locationId;
    row.path = storedPath;
    row.durationSeconds = title.durationSeconds;
    row.fileSizeBytes = sizeBytes;
    row.blurayPlaylist = title.playlist;
    row.createdAt = row.updatedAt = nowSeconds();
    try {
        return collaborators_.dataStore->createOrGetFile(row);
    } catch (const std::exception&) {
        logger_.error(failureLine + storedPath);
        return std::nullopt;
    }
}

std::optional<Show> BlurayDiscIndexer::findOrCreateShow(const std::string& showName) {
    auto& store = *collaborators_.dataStore;
    if (auto show = orNothing<Show>([&] { return store.findShowByExactTitle(showName); })) return show;

    std::optional<ShowMetadata> details;
    if (const auto& providers = collaborators_.providerManager) {
        const auto hit =
            orNothing<ShowMetadata>([&] { return providers->searchShowHybrid(showName, std::nullopt); });
        if (hit && (hit->tmdbId || hit->omdbId)) {
            details = orNothing<ShowMetadata>(
                [&] { return providers->getShowDetailsHybrid(hit->tmdbId, hit->omdbId, false); });
        } else {
            details = hit;
        }
    }
    if (details && details->tmdbId) {
        if (auto show = orNothing<Show>([&] { return store.findShowByTmdbId(*details->tmdbId); })) {
            if (show->manuallyMatched)
                logger_.info("Reusing manually matched show record: " + show->title +
                             " (id=" + (show->id ? std::to_string(*show->id) : std::string()) + ")");
            return show;
        }
    }
    if (details && details->omdbId) {
        if (auto show = orNothing<Show>([&] { return store.findShowByOmdbId(*details->omdbId); }))
            return show;
    }

    Show record;
    record.title = details ? details->title : showName;
    if (details) {
        record.tmdbId = details->tmdbId;
        record.omdbId = details->omdbId;
        record.posterUrl = details->posterUrl;
        record.backdropUrl = details->backdropUrl;
        record.rating = details->rating;
        record.overview = details->overview;
        record.voteAverage = details->voteAverage;
    }
    record.metadataVersion = details ? 4 : 0;
    record.createdAt = record.updatedAt = nowSeconds();
    Show show;
    try {
        show = store.createShow(record);
    } catch (const std::exception&) {
        logger_.error("Failed to create show record for BDMV: " + showName);
        return std::nullopt;
    }
    if (show.id && details) {
        if (!details->genres.empty())
            ignoringFailure([&] { store.linkGenresToShow(*show.id, details->genres); });
        if (!details->castMembers.empty())
            ignoringFailure([&] { store.linkPeopleToShow(*show.id, details->castMembers, "cast"); });
        if (!details->keywords.empty()) {
            std::vector<KeywordLinkInput> keywords;
            for (const auto& keyword : details->keywords) keywords.push_back({keyword.name, keyword.tmdbId});
            ignoringFailure([&] { store.linkKeywordsToShow(*show.id, keywords); });
            logger_.info("Linked " + std::to_string(keywords.size()) +
                         " keyword(s) to BDMV show: " + showName);
        }
    }
    return show;
}

int64_t BlurayDiscIndexer::earlierDiscEpisodeCount(const std::string& discPath, const ShowAndSeason& place) {
    const std::filesystem::path disc(discPath);
    const auto ownKey =
        std::make_tuple(discNumber(disc.filename().string()).value_or(0), disc.filename().string());
    std::error_code error;
    std::filesystem::directory_iterator it(disc.parent_path(), error);
    if (error) return 0;
    int64_t count = 0;
    for (const auto& entry : it) {
        const std::string name = entry.path().filename().string();
        if (name == disc.filename().string() || !entry.is_directory(error) || !isBDMVFolder(entry.path()))
            continue;
        if (std::make_tuple(discNumber(name).value_or(0), name) >= ownKey) continue;
        // A sibling disc of the same show and season that comes first: its episodes come first.
        if (showNameAndSeason(discPlace(entry.path().string()).components) != place) continue;
        const auto reader = BlurayDiscReader::open(entry.path().string());
        if (!reader) continue;
        count += static_cast<int64_t>(episodeLengthTitles(reader->titles(kMinimumTitleLength)).size());
    }
    return count;
}

void BlurayDiscIndexer::processTVSeasonBlurayDisc(const std::string& discPath, BlurayDiscReader&,
                                                  const std::vector<BlurayTitleInfo>& titles,
                                                  const BlurayDiscSummary&) {
    auto& store = *collaborators_.dataStore;
    const auto place = showNameAndSeason(discPlace(discPath).components);
    const std::string& showName = place.showName;
    const int season = place.season;
    logger_.info("Processing TV season BDMV: " + showName + " Season " + std::to_string(season) + " (" +
                 std::to_string(titles.size()) + " episode(s))");

    auto episodes = episodeLengthTitles(titles);
    if (episodes.empty()) {
        logger_.warning("No episode-length titles found on BDMV disc: " + discPath);
        return;
    }
    std::stable_sort(episodes.begin(), episodes.end(),
                     [](const auto& a, const auto& b) { return a.playlist < b.playlist; });

    const auto show = findOrCreateShow(showName);
    if (!show) return;
    if (!show->id) {
        logger_.error("Show missing ID: " + showName);
        return;
    }

    std::vector<EpisodeMetadata> seasonMetadata;
    int64_t tmdbId = 0;
    if (show->tmdbId) {
        const auto& text = *show->tmdbId;
        const auto [end, status] = std::from_chars(text.data(), text.data() + text.size(), tmdbId);
        const auto fetcher = collaborators_.seasonMetadata.lock();
        if (fetcher && status == std::errc() && end == text.data() + text.size())
            seasonMetadata = fetcher->fetchSeasonMetadata(tmdbId, season, showName);
    }
    const int64_t shareSize =
        directoryTotalSize(discPath) / std::max<int64_t>(static_cast<int64_t>(episodes.size()), 1);
    const auto existing = orNothing<std::vector<Episode>>([&] {
                              return store.getEpisodes(*show->id);
                          }).value_or(std::vector<Episode>{});
    // Episode numbers go on from the discs of the same season that come before this one.
    const int64_t firstEpisode = earlierDiscEpisodeCount(discPath, place) + 1;

    for (std::size_t i = 0; i < episodes.size(); ++i) {
        const auto& title = episodes[i];
        const int64_t number = firstEpisode + static_cast<int64_t>(i);
        const std::string label = showName + " S" + std::to_string(season) + "E" + std::to_string(number);
        const auto match =
            orNothing<FileKey>([&] { return collaborators_.pathMapper->locationMatch(discPath); });
        if (!match) {
            logger_.error("Failed to resolve path for BDMV episode: " + discPath);
            continue;
        }
        const std::string storedPath = bdmvTitlePath(match->path, title.index);
        if (isKnownFile({match->locationId, storedPath})) {
            logger_.debug("BDMV episode already indexed: " + storedPath);
            continue;
        }
        const auto row = storeDiscRow(match->locationId, storedPath, title, shareSize,
                                      "Failed to create file record for BDMV episode: ");
        if (!row) continue;
        const auto found = std::find_if(existing.begin(), existing.end(), [&](const Episode& e) {
            return e.seasonNumber == season && e.episodeNumber == number;
        });
        if (found != existing.end()) {
            if (found->id && row->id) {
                ignoringFailure([&] { store.linkEpisodeToFile(*found->id, *row->id); });
                logger_.info("Linked BDMV file to existing episode: " + label);
            }
            continue;
        }
        const auto entry = std::find_if(seasonMetadata.begin(), seasonMetadata.end(),
                                        [&](const EpisodeMetadata& m) { return m.episodeNumber == number; });
        Episode episode;
        episode.showId = *show->id;
        episode.seasonNumber = season;
        episode.episodeNumber = number;
        if (entry != seasonMetadata.end()) {
            episode.title = entry->title;
            episode.overview = entry->overview;
        }
        episode.durationSeconds = title.durationSeconds;
        episode.createdAt = episode.updatedAt = nowSeconds();
        try {
            episode = store.createEpisode(episode);
        } catch (const std::exception&) {
            logger_.error("Failed to create episode record for BDMV: " + label);
            continue;
        }
        if (episode.id && row->id) {
            ignoringFailure([&] { store.linkEpisodeToFile(*episode.id, *row->id); });
            logger_.info("Linked BDMV file to episode: " + label);
        }
    }
}

void StoreBlurayMovieRecordLinker::linkDiscToMovieRecord(const std::optional<MovieMetadata>& details,
                                                         const std::string& fallbackTitle,
                                                         std::optional<int> fallbackYear,
                                                         const MediaFile& discRow, const std::string& label) {
    linkFileToMovieRecord(*dataStore_, logger_, details, fallbackTitle, fallbackYear, discRow, label,
                          MovieRecordSource::blurayDisc);
}

}  // namespace quillmoor

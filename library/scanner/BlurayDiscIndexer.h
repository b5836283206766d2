#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "foundation/AppLogger.h"
#include "library/MetadataRecords.h"
#include "library/scanner/ScanPathMapper.h"
#include "library/scanner/ScanProcessors.h"
#include "media/BlurayDiscReader.h"
#include "store/FileRecords.h"

namespace quillmoor {

class DataStore;
class ProviderManager;

// The movie record procedure for a Blu-ray movie disc: reuse the record that carries the details'
// TMDB or OMDb id, or create one from the details (without a trailer id; the fallback title and
// year without details) and link its genres, cast members and keywords; then link the disc's
// files row, writing "Linked BDMV file to movie: " + label. Its log lines name the BDMV movie.
// The movie file processing runs the same procedure for movie files.
class BlurayMovieRecordLinker {
  public:
    virtual ~BlurayMovieRecordLinker() = default;
    virtual void linkDiscToMovieRecord(const std::optional<MovieMetadata>& details,
                                       const std::string& fallbackTitle, std::optional<int> fallbackYear,
                                       const MediaFile& discRow, const std::string& label) = 0;
};

// The procedure on the catalogue store.
class StoreBlurayMovieRecordLinker final : public BlurayMovieRecordLinker {
  public:
    explicit StoreBlurayMovieRecordLinker(std::shared_ptr<DataStore> dataStore,
                                          AppLogger logger = AppLogger("LibraryScanner"))
        : dataStore_(std::move(dataStore)), logger_(std::move(logger)) {}
    void linkDiscToMovieRecord(const std::optional<MovieMetadata>& details, const std::string& fallbackTitle,
                               std::optional<int> fallbackYear, const MediaFile& discRow,
                               const std::string& label) override;

  private:
    std::shared_ptr<DataStore> dataStore_;
    AppLogger logger_;
};

// Indexes a local folder holding a Blu-ray disc structure as a whole: one movie, or one season of
// a show with an episode per episode-length title. Disc rows use the title paths of the Blu-ray
// folders ("<relative path>#bdmv", "<relative path>#bdmv:title<n>"). Never throws: failures are
// logged and end the handling of the disc or of one of its titles.
class BlurayDiscIndexer : public BlurayDiscProcessor {
  public:
    struct Collaborators {
        std::shared_ptr<DataStore> dataStore;
        // May be null: the catalogue records are then made from the folder names alone.
        std::shared_ptr<ProviderManager> providerManager;
        std::shared_ptr<ScanPathMapper> pathMapper;
        std::shared_ptr<BlurayMovieRecordLinker> movieRecords;
        // Answers the season listings of shows with a TMDB id; may be empty.
        std::weak_ptr<ShowEpisodeProcessor> seasonMetadata;
    };

    static constexpr uint32_t kMinimumTitleLength = 120;
    static constexpr double kEpisodeMinimumSeconds = 600;

    explicit BlurayDiscIndexer(Collaborators collaborators);

    void processBlurayDisc(const std::string& discPath, LocationType locationType) override;
    // Forgets the known file rows, read again at the first disc of the next scan.
    void resetForScan() override;

    void processMovieBlurayDisc(const std::string& discPath, BlurayDiscReader& reader,
                                const std::vector<BlurayTitleInfo>& titles,
                                const BlurayDiscSummary& discInfo);
    void processTVSeasonBlurayDisc(const std::string& discPath, BlurayDiscReader& reader,
                                   const std::vector<BlurayTitleInfo>& titles,
                                   const BlurayDiscSummary& discInfo);

    // The titles of episode length, in the list's order (every title when there are fewer than two).
    static std::vector<BlurayTitleInfo> episodeLengthTitles(const std::vector<BlurayTitleInfo>& titles);

    // The folders from the location root down to the disc folder: the root folder's own name first
    // ("/" for the file system root), then every folder below it. Folders above the root are never
    // looked at.
    struct DiscPlace {
        std::vector<std::string> components;
        std::optional<FileKey> match;
    };
    DiscPlace discPlace(const std::string& discPath);

    struct ShowAndSeason {
        std::string showName;
        int season = 1;
        bool operator==(const ShowAndSeason&) const = default;
    };
    // The nearest season folder below the root gives the season and its parent folder the show;
    // without one, season 1 of the show named like the disc folder.
    static ShowAndSeason showNameAndSeason(const std::vector<std::string>& components);
    // The disc number a folder name carries ("Disc 2", "Disk2", "D3"), if any.
    static std::optional<int> discNumber(const std::string& folderName);

  private:
    bool isKnownFile(const FileKey& key);
    // How many episode titles the discs of the same season that come before this one hold.
    int64_t earlierDiscEpisodeCount(const std::string& discPath, const ShowAndSeason& place);
    std::optional<Show> findOrCreateShow(const std::string& showName);
    // Stores the files row of a disc or of one title (no modification date); nothing, after the
    // error line, when the store refuses it.
    std::optional<MediaFile> storeDiscRow(const std::string& locationId, const std::string& storedPath,
                                          const BlurayTitleInfo& title, int64_t sizeBytes,
                                          const std::string& failureLine);

    Collaborators collaborators_;
    AppLogger logger_{"LibraryScanner"};

    std::mutex knownLock_;
    std::optional<std::unordered_set<FileKey, FileKeyHash>> knownFileKeys_;
};

}  // namespace quillmoor

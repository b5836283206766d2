#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "store/Records.h"

namespace quillmoor {

// The closed set of file selections over `files` f left-joined with `file_metadata` fm that the
// probe work lists use. No condition text ever comes from outside the program.
enum class FileMetadataSelection {
    probeCandidates,  // files that need a first or renewed probe
    failedProbes,     // files whose last probe timed out or failed
};

// One indexed file with what a profile content check needs.
struct ProfileContentIndexedFileCandidate {
    FileKey fileKey;
    std::optional<MovieRating> movieRating;
    bool hasMovieLink = false;
    std::optional<TVRating> showRating;
    bool hasEpisodeLink = false;
    bool hasSongLink = false;
};

// The parsed technical file search query: bare terms and key/operator/value filters.
enum class FileSearchTokenKey {
    name,
    path,
    ext,
    size,
    mtime,
    duration,
    codec,
    acodec,
    resolution,
    width,
    height,
    fps,
    bitrate,
    abitrate,
    samplerate,
    channels,
    container,
    subs,
    lang,
    hdr,
    colorspace,
    transfer,
    camera,
    lens,
    geo,
    location,
    country,
    city,
    place,
    lat,
    lon,
    near,
};
std::string_view rawValue(FileSearchTokenKey key);
std::optional<FileSearchTokenKey> fileSearchTokenKeyFromRawValue(std::string_view raw);

enum class FileSearchOperator { equals, greaterThan, greaterThanOrEqual, lessThan, lessThanOrEqual };

struct FileSearchFilter {
    FileSearchTokenKey key = FileSearchTokenKey::name;
    FileSearchOperator op = FileSearchOperator::equals;
    std::string value;
    bool operator==(const FileSearchFilter&) const = default;
};

struct FileSearchQuery {
    std::vector<std::string> bareTerms;
    std::vector<FileSearchFilter> filters;
    bool operator==(const FileSearchQuery&) const = default;
};

// The argument of the technical file search.
struct FileSearchRequest {
    FileSearchQuery query;
    FileSearchSortKey sortKey = FileSearchSortKey::name;
    bool sortDescending = false;
    int64_t pageSize = 200;
    // The opaque cursor of the previous page (the bytes of its Base64 text); absent or empty for the first
    // page.
    std::optional<std::string> cursor;
};

// One page of the technical file search.
struct FileSearchPage {
    std::vector<FileSearchResult> hits;
    std::optional<std::string> nextCursor;
    bool hasMore = false;
};

// Store operations of the indexed files (their links, technical metadata and the technical file
// search); `DataStore` joins every area's interface.
class FilesDataStore {
  public:
    virtual ~FilesDataStore() = default;

    // Indexed files and their links.
    virtual MediaFile createOrGetFile(const MediaFile& file) = 0;
    virtual void updateFile(const MediaFile& file) = 0;
    virtual void deleteFile(int64_t id) = 0;
    virtual std::optional<MediaFile> getFile(const FileKey& key) = 0;
    virtual std::vector<MediaFile> getFilesForMovie(int64_t movieId) = 0;
    virtual std::vector<MediaFile> getFilesForEpisode(int64_t episodeId) = 0;
    virtual std::vector<MediaFile> getFilesForSong(int64_t songId) = 0;
    virtual std::vector<MediaFile> getAllFiles() = 0;
    virtual std::optional<int64_t> getMovieId(int64_t fileId) = 0;
    virtual std::optional<int64_t> getEpisodeId(int64_t fileId) = 0;
    virtual int64_t getFileCountForMovie(int64_t movieId) = 0;
    virtual int64_t getFileCountForEpisode(int64_t episodeId) = 0;
    virtual void linkMovieToFile(int64_t movieId, int64_t fileId) = 0;
    virtual void linkEpisodeToFile(int64_t episodeId, int64_t fileId) = 0;
    virtual void unlinkMovieFromFile(int64_t movieId, int64_t fileId) = 0;
    virtual void unlinkEpisodeFromFile(int64_t episodeId, int64_t fileId) = 0;
    virtual void unlinkAllMoviesFromFile(int64_t fileId) = 0;
    virtual void unlinkAllEpisodesFromFile(int64_t fileId) = 0;
    virtual int64_t deleteOrphanedFiles() = 0;
    virtual int64_t deleteOrphanedMovies() = 0;
    virtual int64_t deleteOrphanedEpisodes() = 0;
    virtual int64_t deleteOrphanedShows() = 0;

    // File candidate lists.
    virtual std::vector<ScrubThumbnailCacheFileCandidate> getScrubThumbnailCacheFileCandidates() = 0;
    virtual std::unordered_map<int64_t, FileKey> getPrimaryThumbnailFileKeyBatchForMovies(
        const std::vector<int64_t>& movieIds) = 0;
    virtual std::unordered_map<int64_t, FileKey> getPrimaryThumbnailFileKeyBatchForShows(
        const std::vector<int64_t>& showIds) = 0;
    virtual std::vector<ProfileContentIndexedFileCandidate> indexedFileCandidates(const FileKey& folder,
                                                                                  int64_t limit) = 0;

    // File technical metadata.
    virtual void upsertFileMetadata(const FileMetadataRecord& record) = 0;
    virtual void upsertFileMetadataProbeStatus(int64_t fileID, double probedAt, int64_t metadataProbeVersion,
                                               FileMetadataProbeStatus status,
                                               std::optional<std::string> container) = 0;
    virtual std::optional<FileMetadataRecord> getFileMetadata(int64_t fileID) = 0;
    virtual std::unordered_map<FileKey, std::string> getAudioCodecs(const std::vector<FileKey>& keys) = 0;
    virtual std::unordered_map<FileKey, FileScanFingerprint> getAllFileScanFingerprints() = 0;
    virtual std::vector<MediaFile> getFileMetadataProbeCandidates(FileMetadataSelection selection,
                                                                  int64_t limit) = 0;
    virtual int64_t countFileMetadataRows(FileMetadataSelection selection) = 0;
    virtual std::vector<MediaFile> getFileMetadataProbeCandidates(int64_t limit) = 0;
    virtual int64_t countFileMetadataProbeCandidates() = 0;
    virtual int64_t clearFailedFileMetadataProbesForRetry() = 0;

    // Technical file search.
    virtual FileSearchPage searchFiles(const FileSearchRequest& request) = 0;
};

}  // namespace quillmoor

#pragma once

#include "store/DataStore+Files.h"
#include "store/StoreArea.h"

namespace quillmoor {

// The store's area for indexed files, their metadata and the technical file search: the operations of
// `FilesDataStore` on the store's connection core.
class FileStore : public virtual FilesDataStore, protected StoreArea {
  public:
    FileStore(StoreConnection& core, DataStore& store) : StoreArea(core, store) {}

    // Indexed files and their links.
    MediaFile createOrGetFile(const MediaFile& file) override;
    void updateFile(const MediaFile& file) override;
    void deleteFile(int64_t id) override;
    std::optional<MediaFile> getFile(const FileKey& key) override;
    std::vector<MediaFile> getFilesForMovie(int64_t movieId) override;
    std::vector<MediaFile> getFilesForEpisode(int64_t episodeId) override;
    std::vector<MediaFile> getFilesForSong(int64_t songId) override;
    std::vector<MediaFile> getAllFiles() override;
    std::optional<int64_t> getMovieId(int64_t fileId) override;
    std::optional<int64_t> getEpisodeId(int64_t fileId) override;
    int64_t getFileCountForMovie(int64_t movieId) override;
    int64_t getFileCountForEpisode(int64_t episodeId) override;
    void linkMovieToFile(int64_t movieId, int64_t fileId) override;
    void linkEpisodeToFile(int64_t episodeId, int64_t fileId) override;
    void unlinkMovieFromFile(int64_t movieId, int64_t fileId) override;
    void unlinkEpisodeFromFile(int64_t episodeId, int64_t fileId) override;
    void unlinkAllMoviesFromFile(int64_t fileId) override;
    void unlinkAllEpisodesFromFile(int64_t fileId) override;
    int64_t deleteOrphanedFiles() override;
    int64_t deleteOrphanedMovies() override;
    int64_t deleteOrphanedEpisodes() override;
    int64_t deleteOrphanedShows() override;

    // File candidate lists.
    std::vector<ScrubThumbnailCacheFileCandidate> getScrubThumbnailCacheFileCandidates() override;
    std::unordered_map<int64_t, FileKey> getPrimaryThumbnailFileKeyBatchForMovies(
        const std::vector<int64_t>& movieIds) override;
    std::unordered_map<int64_t, FileKey> getPrimaryThumbnailFileKeyBatchForShows(
        const std::vector<int64_t>& showIds) override;
    std::vector<ProfileContentIndexedFileCandidate> indexedFileCandidates(const FileKey& folder,
                                                                          int64_t limit) override;

    // File technical metadata.
    void upsertFileMetadata(const FileMetadataRecord& record) override;
    void upsertFileMetadataProbeStatus(int64_t fileID, double probedAt, int64_t metadataProbeVersion,
                                       FileMetadataProbeStatus status,
                                       std::optional<std::string> container) override;
    std::optional<FileMetadataRecord> getFileMetadata(int64_t fileID) override;
    std::unordered_map<FileKey, std::string> getAudioCodecs(const std::vector<FileKey>& keys) override;
    std::unordered_map<FileKey, FileScanFingerprint> getAllFileScanFingerprints() override;
    std::vector<MediaFile> getFileMetadataProbeCandidates(FileMetadataSelection selection,
                                                          int64_t limit) override;
    int64_t countFileMetadataRows(FileMetadataSelection selection) override;
    std::vector<MediaFile> getFileMetadataProbeCandidates(int64_t limit) override;
    int64_t countFileMetadataProbeCandidates() override;
    int64_t clearFailedFileMetadataProbesForRetry() override;

    // Technical file search.
    FileSearchPage searchFiles(const FileSearchRequest& request) override;

    // Called after a file fingerprint change, a file deletion and an orphan-file sweep that removed
    // rows, outside the store's lock (the server wires the facet seeds cache's reset here).
    void setFileFacetSeedsInvalidator(std::function<void()> invalidator);

  protected:
    void invalidateFileFacetSeeds();

  private:
    std::function<void()> fileFacetSeedsInvalidator_;
};

}  // namespace quillmoor

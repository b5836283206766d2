#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "foundation/AppLogger.h"
#include "library/scanner/AlbumArt.h"
#include "library/scanner/ScanProcessors.h"
#include "media/MusicTagResult.h"

namespace quillmoor {

class DataStore;
class GStreamerMetadataExtractor;

// Makes an audio file into catalogue records: its file row, artist, album (with art when it has
// none), song, the song's file link and genres. The music fields come from the file's tags, gaps
// filled from its folders and name. Runs inside the scan task; never throws.
class MusicFileIndexer : public MusicFileProcessor {
  public:
    // Reads the tags of a local audio file; may throw.
    using TagReader = std::function<std::optional<MusicTagResult>(const std::string& path)>;

    MusicFileIndexer(std::shared_ptr<DataStore> dataStore, TagReader readTags,
                     std::optional<std::filesystem::path> albumArtFolder = std::nullopt,
                     AppLogger logger = AppLogger("LibraryScanner"));
    // Tags through the metadata extractor.
    static TagReader extractorTags(std::shared_ptr<GStreamerMetadataExtractor> extractor);

    InferredMusicMetadata inferMusicMetadata(const std::string& filePath, const std::string& locationId,
                                             const std::string& relativePath) override;
    void processMusicFile(const std::string& fileURL, const std::string& locationId,
                          const std::string& relativePath, const InferredMusicMetadata& metadata) override;

  private:
    std::shared_ptr<DataStore> dataStore_;
    TagReader readTags_;
    AlbumArt albumArt_;
    AppLogger logger_;
};

}  // namespace quillmoor

#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "library/scanner/ScanProcessors.h"
#include "library/scanner/ScannerTypes.h"

namespace quillmoor {

class DataStore;
class GStreamerMetadataExtractor;
class ProbePathResolver;
class ProviderManager;
class ScanPathMapper;

// What the movie, music and metadata-phase processors are built over.
struct RecognitionServices {
    std::shared_ptr<DataStore> dataStore;
    // May be null: movies and shows then stay unmatched.
    std::shared_ptr<ProviderManager> providerManager;
    std::shared_ptr<GStreamerMetadataExtractor> metadataExtractor;
    // Finds stored files' location roots for the movie rematch; may be null.
    std::shared_ptr<ProbePathResolver> pathResolver;
    // Hears the rematch progress (the scanner's current progress).
    std::function<void(const ScanProgress&)> publishProgress;
    // Replaces the album-art folder (tests).
    std::optional<std::filesystem::path> albumArtFolder;
};

// Sets the movie, music and metadata backfill processors of `processors`; the others stay.
void addRecognitionProcessors(ScanProcessors& processors, const RecognitionServices& services);

// Sets the TV episode, YouTube download and Blu-ray disc processors of `processors`; the others
// stay. The disc processor takes its season listings from this TV episode processor and links
// movie discs to their records in the store. `services.providerManager` must be set.
void addEpisodeAndDiscProcessors(ScanProcessors& processors, const RecognitionServices& services,
                                 std::shared_ptr<ScanPathMapper> pathMapper);

}  // namespace quillmoor

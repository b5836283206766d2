#include "library/scanner/RecognitionProcessors.h"

#include "library/ProviderManager.h"
#include "library/scanner/MetadataBackfill.h"
#include "library/scanner/MovieFileIndexer.h"
#include "library/scanner/MusicFileIndexer.h"
#include "media/GStreamerMetadataExtractor.h"

namespace quillmoor {

namespace {

// A processor that keeps the provider manager alive as long as it runs.
template <class Processor>
struct Holding : Processor {
    template <class... Args>
    explicit Holding(std::shared_ptr<ProviderManager> keep, Args&&... args)
        : Processor(std::forward<Args>(args)...), kept(std::move(keep)) {}
    std::shared_ptr<ProviderManager> kept;
};

}  // namespace

void addRecognitionProcessors(ScanProcessors& processors, const RecognitionServices& services) {
    ProviderManager* providers = services.providerManager.get();
    processors.movie = std::make_shared<Holding<MovieFileIndexer>>(
        services.providerManager, services.dataStore, MovieMetadataSearch(providers));
    processors.music = std::make_shared<MusicFileIndexer>(
        services.dataStore, MusicFileIndexer::extractorTags(services.metadataExtractor),
        services.albumArtFolder);
    processors.metadataBackfill = std::make_shared<Holding<MetadataBackfill>>(
        services.providerManager, services.dataStore, providers,
        MovieRematch(services.dataStore, MovieMetadataSearch(providers), services.pathResolver),
        services.publishProgress);
}

}  // namespace quillmoor

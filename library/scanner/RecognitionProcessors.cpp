#include "library/scanner/RecognitionProcessors.h"

#include "library/ProviderManager.h"
#include "library/scanner/BlurayDiscIndexer.h"
#include "library/scanner/MetadataBackfill.h"
#include "library/scanner/MovieFileIndexer.h"
#include "library/scanner/MusicFileIndexer.h"
#include "library/scanner/TVEpisodeIndexer.h"
#include "library/scanner/YouTubeFileIndexer.h"
#include "media/GStreamerMetadataExtractor.h"

namespace quillmoor {

namespace {

// A processor that keeps what it refers to (the provider manager, the store) alive as long as it runs.
template <class Processor>
struct Holding : Processor {
    template <class... Args>
    explicit Holding(std::vector<std::shared_ptr<const void>> keep, Args&&... args)
        : Processor(std::forward<Args>(args)...), kept(std::move(keep)) {}
    std::vector<std::shared_ptr<const void>> kept;
};
using Kept = std::vector<std::shared_ptr<const void>>;

}  // namespace

void addRecognitionProcessors(ScanProcessors& processors, const RecognitionServices& services) {
    ProviderManager* providers = services.providerManager.get();
    processors.movie = std::make_shared<Holding<MovieFileIndexer>>(
        Kept{services.providerManager}, services.dataStore, MovieMetadataSearch(providers));
    processors.music = std::make_shared<MusicFileIndexer>(
        services.dataStore, MusicFileIndexer::extractorTags(services.metadataExtractor),
        services.albumArtFolder);
    processors.metadataBackfill = std::make_shared<Holding<MetadataBackfill>>(
        Kept{services.providerManager}, services.dataStore, providers,
        MovieRematch(services.dataStore, MovieMetadataSearch(providers), services.pathResolver),
        services.publishProgress);
}

void addEpisodeAndDiscProcessors(ScanProcessors& processors, const RecognitionServices& services,
                                 std::shared_ptr<ScanPathMapper> pathMapper) {
    const Kept kept{services.providerManager, services.dataStore};
    auto episodes =
        std::make_shared<Holding<TVEpisodeIndexer>>(kept, *services.dataStore, *services.providerManager);
    processors.youtube =
        std::make_shared<Holding<YouTubeFileIndexer>>(kept, *services.dataStore, *services.providerManager);
    processors.bluray = std::make_shared<BlurayDiscIndexer>(BlurayDiscIndexer::Collaborators{
        services.dataStore, services.providerManager, std::move(pathMapper),
        std::make_shared<StoreBlurayMovieRecordLinker>(services.dataStore), episodes});
    processors.showEpisode = std::move(episodes);
}

}  // namespace quillmoor

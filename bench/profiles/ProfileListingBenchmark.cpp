// Listing one library folder of 2,000 entries (200 sub-folders with nested content, 1,800 files,
// half of them indexed and linked to movies of mixed ratings) through the directory listing
// handler, for a restricted profile beside an unrestricted one.
//
// restricted/cold builds new request handlers before each listing (not timed), so every folder
// verdict is computed; restricted/warm lists again within the verdicts' 60 seconds.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "foundation/KeychainHelper.h"
#include "foundation/UserDefaults.h"
#include "library/FileAccessProviderFactory.h"
#include "library/LocationsManager.h"
#include "networking/ClientSessionManager.h"
#include "server/LibraryLocationSource.h"
#include "server/ServerMessageHandlers.h"
#include "server/VirtualPathMapper.h"
#include "store/SQLiteDataStore.h"

namespace {

using namespace quillmoor;
namespace fs = std::filesystem;

constexpr int kFolders = 200;
constexpr int kFiles = 1800;

class Library {
  public:
    Library() {
        fs::remove_all(root_);
        const fs::path films = root_ / "Films";
        fs::create_directories(films);
        defaults_ = std::make_unique<UserDefaults>(root_ / "settings.json");
        keychain_ = std::make_unique<KeychainHelper>(root_ / "secrets");
        locations_ = LocationsManager::create(*defaults_, true, nullptr, keychain_.get());
        for (int index = 0; index < kFolders; ++index) {
            // Every folder holds an unindexed video two levels down; every tenth an indexed G film.
            const fs::path folder = films / ("Folder " + std::to_string(index));
            fs::create_directories(folder / "Season" / "Extras");
            std::ofstream(folder / "Season" / "Extras" / "clip.mkv") << "x";
            if (index % 10 == 0) std::ofstream(folder / "Season" / "kids.mkv") << "x";
        }
        for (int index = 0; index < kFiles; ++index) {
            std::ofstream(films / ("film " + std::to_string(index) + ".mkv")) << "x";
        }
        locations_->addLocation(films.string(), LocationType::movies);
        source_ = std::make_shared<LibraryLocationSource>(locations_);
        mapper_ = std::make_shared<VirtualPathMapper>(source_);
        factory_ = std::make_shared<FileAccessProviderFactory>(locations_, *keychain_);
        store_ = std::make_shared<SQLiteDataStore>((root_ / "media.db").string());
        store_->initialize();
        const std::string location = mapper_->parseVirtualPath("/Films")->locationUUID;
        static const MovieRating ratings[] = {MovieRating::g, MovieRating::pg, MovieRating::r,
                                              MovieRating::nc17};
        for (int index = 0; index < kFiles; index += 2)
            index_(location, "film " + std::to_string(index) + ".mkv", ratings[index % 4]);
        for (int index = 0; index < kFolders; index += 10) {
            index_(location, "Folder " + std::to_string(index) + "/Season/kids.mkv", MovieRating::g);
        }
        store_->createProfile("kid", "Kid", "person");
        store_->createProfile("owner", "Owner", "person");
        StoredProfileAccessPolicy policy;
        policy.profileID = "kid";
        policy.restrictionsEnabled = true;
        policy.allowedMovieRatings = {"G", "PG"};
        policy.allowUnknownVideo = false;
        StoredProfileFolderRule rule;
        rule.id = "rule-1";
        rule.profileID = "kid";
        rule.locationID = location;
        rule.relativePath = "Folder 10";
        rule.effect = ProfileFolderRuleEffect::deny;
        store_->replaceAccessPolicy(policy, {rule});
        sessions_->createSession("kid-client", "kid-device", "Kid");
        sessions_->setProfileID(std::string("kid"), "kid-client");
        sessions_->createSession("owner-client", "owner-device", "Owner");
        sessions_->setProfileID(std::string("owner"), "owner-client");
    }
    ~Library() { fs::remove_all(root_); }

    std::shared_ptr<ServerMessageHandlers> handlers() const {
        ServerMessageHandlers::Dependencies dependencies;
        dependencies.sessionManager = sessions_;
        dependencies.dataStore = store_;
        dependencies.pathMapper = mapper_;
        dependencies.fileAccessProviderFactory = factory_;
        dependencies.userDefaults = defaults_.get();
        return ServerMessageHandlers::create(std::move(dependencies));
    }

    static std::size_t list(ServerMessageHandlers& handlers, const std::string& client) {
        pb::ListDirectoryRequest request;
        request.set_path("/Films");
        MessageEnvelope envelope;
        envelope.setRequestID("bench");
        return static_cast<std::size_t>(handlers.handleListDirectoryRequest(request, envelope, client)
                                            .listDirectoryResponse()
                                            .entries_size());
    }

  private:
    void index_(const std::string& location, const std::string& path, MovieRating rating) {
        Movie movie;
        movie.title = path;
        movie.rating = rating;
        const int64_t id = *store_->createMovie(movie).id;
        MediaFile file;
        file.locationId = location;
        file.path = path;
        store_->linkMovieToFile(id, *store_->createOrGetFile(file).id);
    }

    fs::path root_ = fs::temp_directory_path() / "quillmoor-profile-listing-bench";
    std::unique_ptr<UserDefaults> defaults_;
    std::unique_ptr<KeychainHelper> keychain_;
    std::shared_ptr<LocationsManager> locations_;
    std::shared_ptr<LibraryLocationSource> source_;
    std::shared_ptr<VirtualPathMapper> mapper_;
    std::shared_ptr<FileAccessProviderFactory> factory_;
    std::shared_ptr<SQLiteDataStore> store_;
    std::shared_ptr<ClientSessionManager> sessions_ = std::make_shared<ClientSessionManager>();
};

Library& library() {
    static Library instance;
    return instance;
}

void BM_ListingUnrestricted(benchmark::State& state) {
    auto handlers = library().handlers();
    std::size_t entries = 0;
    for (auto _ : state) entries = Library::list(*handlers, "owner-client");
    state.counters["entries"] = static_cast<double>(entries);
}

void BM_ListingRestrictedCold(benchmark::State& state) {
    std::size_t entries = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto handlers = library().handlers();
        state.ResumeTiming();
        entries = Library::list(*handlers, "kid-client");
    }
    state.counters["entries"] = static_cast<double>(entries);
}

void BM_ListingRestrictedWarm(benchmark::State& state) {
    auto handlers = library().handlers();
    Library::list(*handlers, "kid-client");
    std::size_t entries = 0;
    for (auto _ : state) entries = Library::list(*handlers, "kid-client");
    state.counters["entries"] = static_cast<double>(entries);
}

BENCHMARK(BM_ListingUnrestricted)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListingRestrictedCold)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListingRestrictedWarm)->Unit(benchmark::kMillisecond);

}  // namespace

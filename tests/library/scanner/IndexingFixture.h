#pragma once

// A real store and provider manager for the scanner's media processors, with the metadata services
// answered by a local HTTPS server, and a helper that writes a small library folder.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "library/MetadataServiceStandIn.h"
#include "store/SQLiteDataStore.h"

namespace quillmoor::test {

class IndexingFixture : public ::testing::Test {
  protected:
    // Answers `path` with the first body whose key occurs in the request target, else `fallback`.
    void answerByQuery(const std::string& path, std::vector<std::pair<std::string, std::string>> bodies,
                       std::string fallback) {
        standIn_.server().route(path, [bodies, fallback](const TestHttpServer::Request& request,
                                                         TestHttpServer::Connection& connection) {
            std::string body = fallback;
            for (const auto& [key, answer] : bodies) {
                if (request.target.find(key) != std::string::npos) {
                    body = answer;
                    break;
                }
            }
            connection.write(TestHttpServer::response(200, body, "application/json"));
        });
    }

    int requests(const std::string& path) { return standIn_.server().requestCount(path); }

    // Writes a file (and its folders) below the library root and returns its path.
    std::filesystem::path write(const std::string& relative, const std::string& contents = "video") {
        const auto path = root() / relative;
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << contents;
        return path;
    }

    std::filesystem::path root() const { return providers_.folder.path() / "library"; }

    // The stored file row of a path, as the scanner makes it before calling a processor.
    MediaFile storedFile(const std::filesystem::path& path, std::optional<double> duration = 60) {
        MediaFile file;
        file.locationId = "LOC";
        file.path = path.string();
        file.durationSeconds = duration;
        return store_->createOrGetFile(file);
    }

    std::vector<Show> shows() { return store_->searchShows(std::nullopt, std::nullopt, std::nullopt, 100); }

    std::optional<Show> showTitled(const std::string& title) {
        for (auto& show : shows()) {
            if (show.title == title) return show;
        }
        return std::nullopt;
    }

    // Episode of a show by season and number.
    std::optional<Episode> episode(int64_t showId, int64_t season, int64_t number) {
        for (auto& episode : store_->getEpisodes(showId)) {
            if (episode.seasonNumber == season && episode.episodeNumber == number) return episode;
        }
        return std::nullopt;
    }

    MetadataServiceStandIn standIn_;
    TestProviderManager providers_;
    ProviderManager& manager_ = providers_.manager;
    std::shared_ptr<SQLiteDataStore> store_ = [this] {
        auto store = std::make_shared<SQLiteDataStore>((providers_.folder.path() / "media.db").string());
        store->initialize();
        return store;
    }();
};

}  // namespace quillmoor::test

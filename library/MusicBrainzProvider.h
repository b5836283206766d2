#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "foundation/AppLogger.h"
#include "foundation/HttpClient.h"
#include "library/LRCLibProvider.h"

namespace quillmoor {

// One album release found at MusicBrainz.
struct MusicAlbumMetadata {
    std::string title;
    std::optional<std::string> artistName;
    std::optional<std::string> musicbrainzId;
    std::optional<std::string> artUrl;
    std::optional<int64_t> year;
    std::optional<std::string> releaseGroupId;
    std::optional<int64_t> matchScore;
    bool operator==(const MusicAlbumMetadata&) const = default;
};

void to_json(nlohmann::json& json, const MusicAlbumMetadata& value);

struct CoverArtArchiveImage {
    std::string id;
    std::string image;
    std::vector<std::string> types;
    bool front = false;
    std::optional<std::string> comment;
    bool approved = false;
    std::map<std::string, std::string> thumbnails;
};

struct CoverArtArchiveManifest {
    std::vector<CoverArtArchiveImage> images;
};

// Client of the MusicBrainz release search and the Cover Art Archive listings. Built by its
// caller, who paces the requests. Failures are MetadataProviderError, transport errors
// (HttpError) or decoding errors (nlohmann::json::exception).
class MusicBrainzProvider {
  public:
    static constexpr const char* kBaseURL = "https://musicbrainz.org/ws/2";
    static constexpr const char* kCoverArtBaseURL = "https://coverartarchive.org";

    explicit MusicBrainzProvider(std::shared_ptr<const HttpClient> urlSession,
                                 std::string userAgent = kMetadataUserAgent);

    std::vector<MusicAlbumMetadata> searchReleases(const std::string& album,
                                                   const std::optional<std::string>& artist) const;
    // `path` is "release/<id>" or "release-group/<id>"; none when the archive has no entry.
    std::optional<CoverArtArchiveManifest> fetchCoverArt(const std::string& path) const;

    // Lucene's special characters preceded by a backslash.
    static std::string escapeQueryValue(std::string_view value);
    static MusicAlbumMetadata makeAlbumMetadata(const nlohmann::json& release);
    // Decoding with the archive's lenient rules: any image that fails empties the list.
    static CoverArtArchiveManifest decodeManifest(const nlohmann::json& json);

  private:
    HttpResponse send(const std::string& url) const;

    const std::string userAgent_;
    const std::shared_ptr<const HttpClient> urlSession_;
    const AppLogger logger_{"MusicBrainzProvider"};
};

}  // namespace quillmoor

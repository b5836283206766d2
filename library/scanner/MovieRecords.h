#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "foundation/AppLogger.h"
#include "library/MetadataRecords.h"
#include "library/scanner/FailureAbsorbing.h"
#include "store/DataStore+Catalogue.h"
#include "store/Records.h"

namespace quillmoor {

class DataStore;

// The metadata version that movie and show records carry once a provider has filled them (or once
// they were given up on); records below it are backfilled or rematched after a scan.
inline constexpr int64_t kCurrentMetadataVersion = 4;

// What is linked to a movie record: a media file, or a whole Blu-ray disc (whose new records never
// carry a trailer id, and whose log lines name the "BDMV" movie and file).
enum class MovieRecordSource { file, blurayDisc };

// Turns a movie search result (or no result) into the catalogue record a media file is linked to:
// the record that already carries the details' TMDB or OMDb id, else a new record with its genres,
// cast and keywords. Log lines name `label`. Never fails: store failures are logged or ignored as
// the steps say, nothing is rolled back.
void linkFileToMovieRecord(DataStore& store, const AppLogger& logger,
                           const std::optional<MovieMetadata>& details, const std::string& fallbackTitle,
                           std::optional<int64_t> fallbackYear, const MediaFile& file,
                           const std::string& label, MovieRecordSource source = MovieRecordSource::file);

// The (name, TMDB keyword id) pairs the store links.
std::vector<KeywordLinkInput> keywordLinks(const std::vector<KeywordInfo>& keywords);

// Genre, cast and keyword links of provider details, each only when its list is not empty; a
// failing link is ignored (the store logs it) and the next one runs. `linked` hears each done step
// as (count, "genre" | "cast member" | "keyword").
template <class Details, class LinkGenres, class LinkCast, class LinkKeywords>
void linkDetailLists(const Details& details, LinkGenres linkGenres, LinkCast linkCast,
                     LinkKeywords linkKeywords, const std::function<void(size_t, const char*)>& linked = {}) {
    if (!details.genres.empty()) {
        ignoringFailure([&] { linkGenres(details.genres); });
        if (linked) linked(details.genres.size(), "genre");
    }
    if (!details.castMembers.empty()) {
        ignoringFailure([&] { linkCast(details.castMembers); });
        if (linked) linked(details.castMembers.size(), "cast member");
    }
    if (!details.keywords.empty()) {
        ignoringFailure([&] { linkKeywords(keywordLinks(details.keywords)); });
        if (linked) linked(details.keywords.size(), "keyword");
    }
}

}  // namespace quillmoor

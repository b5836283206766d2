#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "store/CatalogueRecords.h"

namespace quillmoor {

// Small pieces shared by the processors that file episodes into the catalogue.

// The current time in seconds since 1970, as the catalogue records store it.
double catalogueTimestampNow();

// "<name> S<season>E<episode>", the numbers in decimal without leading zeros.
std::string episodeLabel(const std::string& name, int64_t season, int64_t episode);

// A new episode of a show (no id yet; created and updated now; no YouTube or podcast fields).
Episode newEpisodeRecord(int64_t showId, int64_t season, int64_t episode, std::optional<std::string> title,
                         std::optional<std::string> overview, std::optional<double> durationSeconds);

// Runs a store or provider call whose failure the caller ignores (the store logs its own).
template <class Call>
void ignoringFailure(Call call) {
    try {
        call();
    } catch (const std::exception&) {
    }
}

// Runs a lookup whose failure counts as finding nothing.
template <class Call>
auto orNothing(Call call) -> decltype(call()) {
    try {
        return call();
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace quillmoor

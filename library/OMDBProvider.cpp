#include "library/OMDBProvider.h"

#include <charconv>

#include <nlohmann/json.hpp>

#include "library/MetadataServiceRequest.h"

namespace quillmoor {
namespace {

// Length of a tab or a Unicode space separator (category Zs) at the start of `text`, else 0.
std::size_t blankAt(std::string_view text) {
    if (text.empty()) return 0;
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    if (text[0] == ' ' || text[0] == '\t') return 1;
    if (text.size() >= 2 && byte(0) == 0xC2 && byte(1) == 0xA0) return 2;  // U+00A0
    if (text.size() >= 3) {
        const unsigned code = ((byte(0) & 0x0Fu) << 12) | ((byte(1) & 0x3Fu) << 6) | (byte(2) & 0x3Fu);
        if ((byte(0) & 0xF0) == 0xE0 && (byte(1) & 0xC0) == 0x80 && (byte(2) & 0xC0) == 0x80 &&
            (code == 0x1680 || (code >= 0x2000 && code <= 0x200A) || code == 0x202F || code == 0x205F ||
             code == 0x3000)) {
            return 3;
        }
    }
    return 0;
}

// Length of a blank ending `text`, else 0.
std::size_t blankBefore(std::string_view text) {
    for (std::size_t length : {1u, 2u, 3u}) {
        if (text.size() >= length && blankAt(text.substr(text.size() - length)) == length) return length;
    }
    return 0;
}

std::optional<std::string> unlessNA(std::optional<std::string> value) {
    if (value && *value == "N/A") return std::nullopt;
    return value;
}

std::optional<std::string> certificationText(const nlohmann::json& details) {
    auto rated = unlessNA(optionalField<std::string>(details, "Rated"));
    if (!rated || rated->empty()) return std::nullopt;
    return rated;
}

std::optional<int64_t> rottenTomatoesScore(const nlohmann::json& details) {
    auto ratings = optionalField<nlohmann::json>(details, "Ratings");
    if (!ratings) return std::nullopt;
    requireJSONType(*ratings, "Ratings", ratings->is_array());
    std::optional<std::string> value;
    for (const auto& rating : *ratings) {
        const auto source = requiredField<std::string>(rating, "Source");
        const auto text = requiredField<std::string>(rating, "Value");
        if (!value && source == "Rotten Tomatoes") value = text;
    }
    if (!value) return std::nullopt;
    std::string_view rest(*value);
    while (!rest.empty()) {
        const auto percent = rest.find('%');
        const auto piece = rest.substr(0, percent);
        if (!piece.empty()) return OMDBProvider::integerValue(piece);
        if (percent == std::string_view::npos) break;
        rest.remove_prefix(percent + 1);
    }
    return std::nullopt;
}

std::vector<CastMemberInfo> castFromActors(const std::optional<std::string>& actors) {
    std::vector<CastMemberInfo> cast;
    if (!actors) return cast;
    for (auto& name : OMDBProvider::nameList(*actors)) {
        CastMemberInfo member;
        member.name = std::move(name);
        member.order = static_cast<int64_t>(cast.size());
        cast.push_back(std::move(member));
    }
    return cast;
}

// The members every details answer must carry, decoded (and so checked) up front.
struct CommonDetails {
    std::string title;
    std::string year;
    std::string imdbID;
    std::string poster;
};

CommonDetails commonDetails(const nlohmann::json& json) {
    CommonDetails common{requiredField<std::string>(json, "Title"), requiredField<std::string>(json, "Year"),
                         requiredField<std::string>(json, "imdbID"),
                         requiredField<std::string>(json, "Poster")};
    requiredField<std::string>(json, "Type");
    return common;
}

}  // namespace

OMDBProvider::OMDBProvider(std::string apiKey, std::shared_ptr<const HttpClient> urlSession)
    : apiKey_(std::move(apiKey)), urlSession_(std::move(urlSession)) {}

std::optional<int64_t> OMDBProvider::integerValue(std::string_view text) {
    const bool plus = !text.empty() && text.front() == '+';
    if (plus) text.remove_prefix(1);
    if (text.empty() || text.front() == '+' || (plus && text.front() == '-')) return std::nullopt;
    int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::vector<std::string> OMDBProvider::nameList(std::string_view text) {
    std::vector<std::string> names;
    while (true) {
        const auto comma = text.find(',');
        std::string_view piece = text.substr(0, comma);
        if (!piece.empty()) {
            while (std::size_t n = blankAt(piece)) piece.remove_prefix(n);
            while (std::size_t n = blankBefore(piece)) piece.remove_suffix(n);
            names.emplace_back(piece);
        }
        if (comma == std::string_view::npos) break;
        text.remove_prefix(comma + 1);
    }
    return names;
}

std::optional<nlohmann::json> OMDBProvider::request(const std::vector<QueryItem>& query, bool details) const {
    const HttpResponse response = sendServiceGET(*urlSession_, serviceURL(kBaseURL, "", query), {});
    if (response.status != 200) {
        throw MetadataProviderError::serviceUnavailable("HTTP " + std::to_string(response.status));
    }
    nlohmann::json answer = parseServiceJSON(response.body);
    if (details) {
        commonDetails(answer);
    } else if (auto search = optionalField<nlohmann::json>(answer, "Search")) {
        requireJSONType(*search, "Search", search->is_array());
        for (const auto& entry : *search) {
            for (const char* name : {"Title", "Year", "imdbID", "Type", "Poster"})
                requiredField<std::string>(entry, name);
        }
    }
    optionalField<std::string>(answer, "totalResults");
    const auto status = requiredField<std::string>(answer, "Response");
    const auto error = optionalField<std::string>(answer, "Error");
    if (status == "False") {
        if (error && error->find("Invalid API key") != std::string::npos)
            throw MetadataProviderError::invalidAPIKey();
        return std::nullopt;
    }
    return answer;
}

std::vector<nlohmann::json> OMDBProvider::searchEntries(const std::string& title, std::optional<int64_t> year,
                                                        const char* type) const {
    std::vector<QueryItem> query{{"apikey", apiKey_}, {"s", title}, {"type", type}};
    if (year) query.emplace_back("y", std::to_string(*year));
    std::vector<nlohmann::json> entries;
    auto answer = request(query, false);
    if (!answer) return entries;
    auto search = optionalField<nlohmann::json>(*answer, "Search");
    if (!search) return entries;
    for (const auto& entry : *search) {
        if (requiredField<std::string>(entry, "Type") == type) entries.push_back(entry);
    }
    return entries;
}

std::vector<MovieMetadata> OMDBProvider::searchMovie(const std::string& title,
                                                     std::optional<int64_t> year) const {
    std::vector<MovieMetadata> movies;
    for (const auto& entry : searchEntries(title, year, "movie")) {
        MovieMetadata movie;
        movie.title = requiredField<std::string>(entry, "Title");
        movie.year = integerValue(requiredField<std::string>(entry, "Year"));
        movie.omdbId = requiredField<std::string>(entry, "imdbID");
        movie.posterUrl = unlessNA(requiredField<std::string>(entry, "Poster"));
        movies.push_back(std::move(movie));
    }
    return movies;
}

std::vector<ShowMetadata> OMDBProvider::searchShow(const std::string& title,
                                                   std::optional<int64_t> year) const {
    std::vector<ShowMetadata> shows;
    for (const auto& entry : searchEntries(title, year, "series")) {
        ShowMetadata show;
        show.title = requiredField<std::string>(entry, "Title");
        show.omdbId = requiredField<std::string>(entry, "imdbID");
        show.posterUrl = unlessNA(requiredField<std::string>(entry, "Poster"));
        shows.push_back(std::move(show));
    }
    return shows;
}

// The members movie and series details share; the rating is read by `parseRating`.
template <class Record, class Parse>
Record OMDBProvider::detailsRecord(const std::string& imdbId, const char* notFoundMessage,
                                   Parse parseRating) const {
    auto answer = request({{"apikey", apiKey_}, {"i", imdbId}, {"plot", "full"}}, true);
    if (!answer) throw MetadataProviderError::notFound(notFoundMessage);
    const auto common = commonDetails(*answer);
    Record record;
    record.title = common.title;
    record.omdbId = common.imdbID;
    if (const auto genre = optionalField<std::string>(*answer, "Genre")) record.genres = nameList(*genre);
    record.castMembers = castFromActors(optionalField<std::string>(*answer, "Actors"));
    record.posterUrl = unlessNA(common.poster);
    record.overview = unlessNA(optionalField<std::string>(*answer, "Plot"));
    if (auto rated = certificationText(*answer)) record.rating = parseRating(*rated);
    const auto score = rottenTomatoesScore(*answer);
    if constexpr (std::is_same_v<Record, MovieMetadata>) {
        record.year = integerValue(common.year);
        record.rottenTomatoesScore = score;
    }
    return record;
}

MovieMetadata OMDBProvider::getMovieDetails(const std::string& imdbId) const {
    return detailsRecord<MovieMetadata>(
        imdbId, "Movie not found", [](const std::string& rated) { return movieRatingNormalizing(rated); });
}

ShowMetadata OMDBProvider::getShowDetails(const std::string& imdbId) const {
    return detailsRecord<ShowMetadata>(imdbId, "Show not found",
                                       [](const std::string& rated) { return tvRatingNormalizing(rated); });
}

}  // namespace quillmoor

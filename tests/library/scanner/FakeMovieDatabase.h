#pragma once

// TMDB and OMDb stood in by one local server (through MetadataServiceStandIn): movies and shows
// are added with their details, title searches answer from a table, and a title or id can be set
// to fail with HTTP 500.

#include "library/MetadataServiceStandIn.h"

#include <nlohmann/json.hpp>

#include <map>
#include <mutex>
#include <set>
#include <string>

namespace quillmoor::test {

class FakeMovieDatabase {
  public:
    explicit FakeMovieDatabase(MetadataServiceStandIn& standIn) : standIn_(standIn) {
        route("/3/search/movie",
              [this](const Query& query) { return search(movieSearches_, query, "query"); });
        route("/3/search/tv", [this](const Query& query) { return search(showSearches_, query, "query"); });
        route("/", [this](const Query& query) { return omdb(query); });
    }

    // A TMDB movie: `details` carries the answer's members beyond id, title and release date.
    void addMovie(int64_t id, const std::string& title, std::optional<int> year,
                  nlohmann::json details = {}) {
        if (details.is_null()) details = nlohmann::json::object();
        details["id"] = id;
        details["title"] = title;
        if (!details.contains("genres")) details["genres"] = nlohmann::json::array();
        if (year) details["release_date"] = std::to_string(*year) + "-06-01";
        const std::string path = "/3/movie/" + std::to_string(id);
        standIn_.json(path, 200, details.dump());
        standIn_.json(path + "/release_dates", 200, R"({"results":[]})");
    }
    void addShow(int64_t id, const std::string& name, nlohmann::json details = {}) {
        if (details.is_null()) details = nlohmann::json::object();
        details["id"] = id;
        details["name"] = name;
        if (!details.contains("genres")) details["genres"] = nlohmann::json::array();
        const std::string path = "/3/tv/" + std::to_string(id);
        standIn_.json(path, 200, details.dump());
        standIn_.json(path + "/content_ratings", 200, R"({"results":[]})");
    }
    void failMovie(int64_t id) { standIn_.json("/3/movie/" + std::to_string(id), 500, "{}"); }
    void failShow(int64_t id) { standIn_.json("/3/tv/" + std::to_string(id), 500, "{}"); }

    // A TMDB title search answer: (id, title, year) results in order.
    void movieSearch(const std::string& title, nlohmann::json results) {
        set(movieSearches_, title, results);
    }
    void showSearch(const std::string& title, nlohmann::json results) { set(showSearches_, title, results); }
    static nlohmann::json movieResult(int64_t id, const std::string& title, std::optional<int> year) {
        nlohmann::json result{{"id", id}, {"title", title}};
        if (year) result["release_date"] = std::to_string(*year) + "-06-01";
        return result;
    }
    static nlohmann::json showResult(int64_t id, const std::string& name) {
        return {{"id", id}, {"name", name}};
    }

    // OMDb details for an IMDb id.
    void addOMDbMovie(const std::string& imdbId, const std::string& title, std::optional<int> year) {
        nlohmann::json details{
            {"Response", "True"}, {"Title", title}, {"imdbID", imdbId}, {"Type", "movie"}, {"Poster", "N/A"}};
        details["Year"] = year ? std::to_string(*year) : "N/A";
        std::lock_guard lock(mutex_);
        omdbDetails_[imdbId] = details;
    }

    // Any query of this title (TMDB search) answers HTTP 500.
    void failSearch(const std::string& title) {
        std::lock_guard lock(mutex_);
        failing_.insert(title);
    }

    // The decoded queries of a path's requests, in order ("query" of TMDB searches).
    std::vector<std::map<std::string, std::string>> queries(const std::string& path) const {
        std::vector<std::map<std::string, std::string>> result;
        for (const auto& request : standIn_.server().requests()) {
            auto [requestPath, query] = split(request.target);
            if (requestPath == path) result.push_back(query);
        }
        return result;
    }

  private:
    using Query = std::map<std::string, std::string>;
    struct Answer {
        int status;
        std::string body;
    };

    static std::string decode(const std::string& text) {
        std::string out;
        for (size_t i = 0; i < text.size(); ++i) {
            if (text[i] == '+') {
                out += ' ';
            } else if (text[i] == '%' && i + 2 < text.size()) {
                out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
                i += 2;
            } else {
                out += text[i];
            }
        }
        return out;
    }
    static std::pair<std::string, Query> split(const std::string& target) {
        Query query;
        auto mark = target.find('?');
        std::string path = target.substr(0, mark);
        if (mark == std::string::npos) return {path, query};
        std::string rest = target.substr(mark + 1);
        size_t start = 0;
        while (start <= rest.size()) {
            size_t end = rest.find('&', start);
            if (end == std::string::npos) end = rest.size();
            std::string item = rest.substr(start, end - start);
            auto equals = item.find('=');
            if (equals != std::string::npos)
                query[decode(item.substr(0, equals))] = decode(item.substr(equals + 1));
            start = end + 1;
        }
        return {path, query};
    }

    void route(const std::string& path, std::function<Answer(const Query&)> answer) {
        standIn_.server().route(
            path, [answer](const TestHttpServer::Request& request, TestHttpServer::Connection& connection) {
                auto result = answer(split(request.target).second);
                connection.write(TestHttpServer::response(result.status, result.body, "application/json"));
            });
    }
    void set(std::map<std::string, nlohmann::json>& table, const std::string& title, nlohmann::json results) {
        std::lock_guard lock(mutex_);
        table[title] = std::move(results);
    }
    Answer search(const std::map<std::string, nlohmann::json>& table, const Query& query,
                  const std::string& key) {
        std::lock_guard lock(mutex_);
        auto title = query.count(key) ? query.at(key) : "";
        if (failing_.count(title)) return {500, "{}"};
        auto found = table.find(title);
        nlohmann::json results = found == table.end() ? nlohmann::json::array() : found->second;
        return {200, nlohmann::json{{"results", results}}.dump()};
    }
    Answer omdb(const Query& query) {
        std::lock_guard lock(mutex_);
        if (query.count("i")) {
            auto found = omdbDetails_.find(query.at("i"));
            if (found != omdbDetails_.end()) return {200, found->second.dump()};
            return {200, R"({"Response":"False","Error":"Incorrect IMDb ID."})"};
        }
        return {200, R"({"Response":"False","Error":"Movie not found!"})"};
    }

    MetadataServiceStandIn& standIn_;
    mutable std::mutex mutex_;
    std::map<std::string, nlohmann::json> movieSearches_;
    std::map<std::string, nlohmann::json> showSearches_;
    std::map<std::string, nlohmann::json> omdbDetails_;
    std::set<std::string> failing_;
};

}  // namespace quillmoor::test

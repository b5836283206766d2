#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "store/Records.h"

namespace quillmoor {

// A cast entry as the metadata providers deliver it.
struct CastMemberInfo {
    std::string name;
    std::optional<std::string> character;
    std::optional<std::string> photoUrl;
    std::optional<std::string> externalId;
    std::optional<std::string> externalSource;
    std::optional<int64_t> order;
    bool operator==(const CastMemberInfo&) const = default;
};

// Store operations of people and cast; `DataStore` joins every area's interface.
class PeopleDataStore {
  public:
    virtual ~PeopleDataStore() = default;

    // People and cast.
    virtual int64_t getOrCreatePerson(const std::string& name, std::optional<std::string> photoUrl,
                                      std::optional<std::string> externalId,
                                      std::optional<std::string> externalSource) = 0;
    virtual void linkPeopleToMovie(int64_t movieId, const std::vector<CastMemberInfo>& castMembers,
                                   const std::string& role) = 0;
    virtual void linkPeopleToShow(int64_t showId, const std::vector<CastMemberInfo>& castMembers,
                                  const std::string& role) = 0;
    virtual std::vector<CastMemberDetail> getCastMembersForMovie(int64_t movieId,
                                                                 const std::string& role) = 0;
    virtual std::vector<CastMemberDetail> getCastMembersForShow(int64_t showId, const std::string& role) = 0;
    virtual std::vector<std::string> getCastNamesForMovie(int64_t movieId, const std::string& role) = 0;
    virtual std::vector<std::string> getCastNamesForShow(int64_t showId, const std::string& role) = 0;
    virtual std::unordered_map<int64_t, std::vector<std::string>> getPeopleBatchForMovies(
        const std::vector<int64_t>& movieIds, const std::string& role) = 0;
    virtual std::unordered_map<int64_t, std::vector<std::string>> getPeopleBatchForShows(
        const std::vector<int64_t>& showIds, const std::string& role) = 0;
    virtual std::vector<std::string> getAllCastMembers() = 0;
    virtual std::optional<int64_t> getPersonId(const std::string& name) = 0;
    virtual std::optional<std::string> getPersonPhotoUrl(const std::string& name) = 0;
    virtual void deleteMoviePeople(int64_t movieId) = 0;
    virtual void deleteShowPeople(int64_t showId) = 0;
};

}  // namespace quillmoor

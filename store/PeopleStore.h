#pragma once

#include "store/DataStore+People.h"
#include "store/StoreArea.h"

namespace quillmoor {

// The store's area for people and cast: the operations of `PeopleDataStore` on the
// store's connection core.
class PeopleStore : public virtual PeopleDataStore, protected StoreArea {
  public:
    PeopleStore(StoreConnection& core, DataStore& store) : StoreArea(core, store) {}

    // People and cast.
    int64_t getOrCreatePerson(const std::string& name, std::optional<std::string> photoUrl,
                              std::optional<std::string> externalId,
                              std::optional<std::string> externalSource) override;
    void linkPeopleToMovie(int64_t movieId, const std::vector<CastMemberInfo>& castMembers,
                           const std::string& role) override;
    void linkPeopleToShow(int64_t showId, const std::vector<CastMemberInfo>& castMembers,
                          const std::string& role) override;
    std::vector<CastMemberDetail> getCastMembersForMovie(int64_t movieId, const std::string& role) override;
    std::vector<CastMemberDetail> getCastMembersForShow(int64_t showId, const std::string& role) override;
    std::vector<std::string> getCastNamesForMovie(int64_t movieId, const std::string& role) override;
    std::vector<std::string> getCastNamesForShow(int64_t showId, const std::string& role) override;
    std::unordered_map<int64_t, std::vector<std::string>> getPeopleBatchForMovies(
        const std::vector<int64_t>& movieIds, const std::string& role) override;
    std::unordered_map<int64_t, std::vector<std::string>> getPeopleBatchForShows(
        const std::vector<int64_t>& showIds, const std::string& role) override;
    std::vector<std::string> getAllCastMembers() override;
    std::optional<int64_t> getPersonId(const std::string& name) override;
    std::optional<std::string> getPersonPhotoUrl(const std::string& name) override;
    void deleteMoviePeople(int64_t movieId) override;
    void deleteShowPeople(int64_t showId) override;

  private:
    void linkPeople(std::string_view linkTable, std::string_view itemColumn, std::string_view itemWord,
                    int64_t itemId, const std::vector<CastMemberInfo>& castMembers, const std::string& role,
                    std::string_view failurePrefix);
};

}  // namespace quillmoor

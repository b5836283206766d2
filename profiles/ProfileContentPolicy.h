#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "store/FileRecords.h"
#include "store/ProfileRecords.h"

namespace quillmoor {

// What a profile content check is about: one file, one virtual path or one catalogue item. Two
// references are equal when kind and value are equal (a movie 5 is not a show 5).
class ProfileContentReference {
  public:
    enum class Kind { fileKey, virtualPath, movieID, showID, episodeID, songID, albumID, artistID };

    static ProfileContentReference file(FileKey key) { return {Kind::fileKey, std::move(key)}; }
    static ProfileContentReference virtualPath(std::string path) {
        return {Kind::virtualPath, std::move(path)};
    }
    static ProfileContentReference movieID(int64_t id) { return {Kind::movieID, id}; }
    static ProfileContentReference showID(int64_t id) { return {Kind::showID, id}; }
    static ProfileContentReference episodeID(int64_t id) { return {Kind::episodeID, id}; }
    static ProfileContentReference songID(int64_t id) { return {Kind::songID, id}; }
    static ProfileContentReference albumID(int64_t id) { return {Kind::albumID, id}; }
    static ProfileContentReference artistID(int64_t id) { return {Kind::artistID, id}; }

    Kind kind() const { return kind_; }
    // The value of the reference's kind; calling the accessor of another kind throws.
    const FileKey& fileKey() const { return std::get<FileKey>(value_); }
    const std::string& path() const { return std::get<std::string>(value_); }
    int64_t id() const { return std::get<int64_t>(value_); }

    bool operator==(const ProfileContentReference&) const = default;

  private:
    using Value = std::variant<FileKey, std::string, int64_t>;
    ProfileContentReference(Kind kind, Value value) : kind_(kind), value_(std::move(value)) {}

    Kind kind_;
    Value value_;
};

// Why a check is made. Only a source-file copy asks more than viewing: the policy's
// allowSourceFileCopy as well.
enum class ProfileContentAuthorizationIntent { view, playback, sourceFileCopy };

// What a running playback session or copy stream was authorised for.
struct ProfileContentSessionMetadata {
    std::string profileID;
    ProfileContentReference reference;
    ProfileContentAuthorizationIntent intent = ProfileContentAuthorizationIntent::view;
    bool operator==(const ProfileContentSessionMetadata&) const = default;
};

struct ProfileContentSessionRecord {
    std::string sessionID;
    ProfileContentSessionMetadata metadata;
    bool operator==(const ProfileContentSessionRecord&) const = default;
};

// The policy in force for one profile. The folder rules are loaded only when the policy exists
// with its restrictions on; `hash` is profileContentPolicyDescription of policy and rules.
struct ProfileContentPolicySnapshot {
    std::string profileID;
    std::optional<StoredProfileAccessPolicy> policy;
    std::vector<StoredProfileFolderRule> folderRules;
    std::string hash;

    // True when the policy exists and its restrictions are on: only then is content judged.
    bool restricts() const { return policy && policy->restrictionsEnabled; }
    bool operator==(const ProfileContentPolicySnapshot&) const = default;
};

// The policy hash: 16 lower-case hexadecimal digits of the 64-bit FNV-1a hash of a canonical text
// of the policy and its rules (rating lists and rules sorted, so their stored order does not
// matter; the camera switch and the times take no part).
std::string profileContentPolicyDescription(const std::optional<StoredProfileAccessPolicy>& policy,
                                            const std::vector<StoredProfileFolderRule>& rules);
std::string profilePolicyHashString(std::string_view text);

}  // namespace quillmoor

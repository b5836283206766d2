#include <set>
#include <utility>

#include "foundation/MediaFileExtensions.h"
#include "foundation/WhitespaceTrimming.h"
#include "library/DropboxLocationConfig.h"
#include "profiles/ProfileContentAuthorizer.h"
#include "store/StoreArea.h"

namespace quillmoor {

namespace {

bool equalIgnoringASCIICase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t index = 0; index < a.size(); ++index) {
        auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[index]) != lower(b[index])) return false;
    }
    return true;
}

// The rating whose stored text equals the trimmed text without regard to letter case.
template <class Rating>
std::optional<Rating> ratingFromText(std::string_view text, const std::vector<Rating>& ratings) {
    const std::string trimmed = trimmingWhitespaceAndNewlines(text);
    for (const Rating rating : ratings) {
        if (equalIgnoringASCIICase(trimmed, rawValue(rating))) return rating;
    }
    return std::nullopt;
}

// Allowed when the list names no readable rating, else when it names this one.
template <class Rating>
bool listedOrUnlisted(Rating rating, const std::vector<std::string>& allowed,
                      std::optional<Rating> (*read)(std::string_view)) {
    std::set<Rating> readable;
    for (const std::string& text : allowed) {
        if (auto value = read(text)) readable.insert(*value);
    }
    return readable.empty() || readable.contains(rating);
}

// Whether a rule path R covers an item path P (both in comparison form).
bool covers(const std::string& rule, const std::string& item) {
    return rule.empty() || item == rule ||
           (item.size() > rule.size() && item.starts_with(rule) && item[rule.size()] == '/');
}

}  // namespace

std::optional<MovieRating> movieRatingFromRatingString(std::string_view text) {
    return ratingFromText(text, allMovieRatings());
}

std::optional<TVRating> tvRatingFromRatingString(std::string_view text) {
    return ratingFromText(text, allTVRatings());
}

bool ProfileContentAuthorizer::isMovieRatingAllowed(const std::optional<MovieRating>& rating,
                                                    const StoredProfileAccessPolicy& policy) {
    if (rating == MovieRating::nr || rating == MovieRating::unrated) return policy.allowUnratedMovies;
    if (!rating) return policy.allowUnknownVideo;
    return listedOrUnlisted(*rating, policy.allowedMovieRatings, &movieRatingFromRatingString);
}

bool ProfileContentAuthorizer::isTVRatingAllowed(const std::optional<TVRating>& rating,
                                                 const StoredProfileAccessPolicy& policy) {
    if (!rating) return policy.allowUnknownVideo;
    if (*rating == TVRating::nr) return policy.allowUnratedTV;
    return listedOrUnlisted(*rating, policy.allowedTVRatings, &tvRatingFromRatingString);
}

bool policyFileCategoryAllows(std::string_view path, const StoredProfileAccessPolicy& policy) {
    const std::string_view extension = pathExtension(path);
    if (isAudioFileExtension(extension)) return policy.allowMusic;
    if (isImageFileExtension(extension)) return policy.allowPhotos;
    return policy.allowUnknownVideo;
}

std::optional<std::string> normalizedFolderRulePath(std::string_view path, bool caseInsensitive,
                                                    bool trimmingLastComponent) {
    std::optional<std::string> canonical = normalizedProfileFolderPath(path);
    if (!canonical || !caseInsensitive) return canonical;
    std::string key = dropboxComparisonKey(*canonical, trimmingLastComponent);
    const std::optional<std::string> keyCanonical = normalizedProfileFolderPath(key);
    if (!keyCanonical || *keyCanonical != key) return std::nullopt;
    if (!canonical->empty() && key.empty()) return std::nullopt;
    return key;
}

bool ProfileContentAuthorizer::folderRulesAllow(const std::string& locationID, std::string_view relativePath,
                                                const StoredProfileAccessPolicy& policy,
                                                const std::vector<StoredProfileFolderRule>& rules,
                                                bool caseInsensitive) {
    if (trimmingWhitespaceAndNewlines(locationID).empty()) return false;
    const std::optional<std::string> item = normalizedFolderRulePath(relativePath, caseInsensitive, false);
    if (!item) return false;
    bool allowed = false;
    for (const StoredProfileFolderRule& rule : rules) {
        if (rule.locationID != locationID) continue;
        const std::optional<std::string> folder =
            normalizedFolderRulePath(rule.relativePath, caseInsensitive, true);
        if (!folder || !covers(*folder, *item)) continue;
        if (rule.effect == ProfileFolderRuleEffect::deny) return false;
        allowed = true;
    }
    return allowed || policy.folderRuleMode == ProfileFolderRuleMode::defaultAllow;
}

bool ProfileContentAuthorizer::folderRulesMayAllowDescendant(
    const std::string& locationID, std::string_view relativePath, const StoredProfileAccessPolicy& policy,
    const std::vector<StoredProfileFolderRule>& rules, bool caseInsensitive) {
    if (trimmingWhitespaceAndNewlines(locationID).empty()) return false;
    const std::optional<std::string> folder = normalizedFolderRulePath(relativePath, caseInsensitive, true);
    if (!folder) return false;
    bool allowBelowOrCovering = false;
    for (const StoredProfileFolderRule& rule : rules) {
        if (rule.locationID != locationID) continue;
        const std::optional<std::string> rulePath =
            normalizedFolderRulePath(rule.relativePath, caseInsensitive, true);
        if (!rulePath) continue;
        if (covers(*rulePath, *folder)) {
            if (rule.effect == ProfileFolderRuleEffect::deny) return false;
            allowBelowOrCovering = true;
        } else if (rule.effect == ProfileFolderRuleEffect::allow && covers(*folder, *rulePath)) {
            allowBelowOrCovering = true;
        }
    }
    return allowBelowOrCovering || policy.folderRuleMode == ProfileFolderRuleMode::defaultAllow;
}

}  // namespace quillmoor

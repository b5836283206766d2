#include "profiles/ProfileContentPolicy.h"

#include <algorithm>
#include <tuple>

#include "foundation/Text.h"

namespace quillmoor {

namespace {

const char* digit(bool value) {
    return value ? "1" : "0";
}

// Ascending Unicode scalar order of the composed (NFC) texts; for UTF-8 that is byte order.
std::string sortedJoined(const std::vector<std::string>& values) {
    std::vector<std::pair<std::string, const std::string*>> keyed;
    keyed.reserve(values.size());
    for (const std::string& value : values) keyed.emplace_back(text::nfc(value), &value);
    std::stable_sort(keyed.begin(), keyed.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::string joined;
    for (std::size_t index = 0; index < keyed.size(); ++index) {
        if (index > 0) joined += ",";
        joined += *keyed[index].second;
    }
    return joined;
}

}  // namespace

std::string profileContentPolicyDescription(const std::optional<StoredProfileAccessPolicy>& policy,
                                            const std::vector<StoredProfileFolderRule>& rules) {
    std::vector<std::string> lines;
    if (!policy) {
        lines.emplace_back("policy.none");
    } else {
        const StoredProfileAccessPolicy& p = *policy;
        lines.push_back("policy.profileID=" + p.profileID);
        lines.push_back(std::string("policy.restrictionsEnabled=") + digit(p.restrictionsEnabled));
        lines.push_back(
            std::string("policy.folderRuleMode=") +
            (p.folderRuleMode == ProfileFolderRuleMode::defaultDeny ? "default_deny" : "default_allow"));
        lines.push_back("policy.allowedMovieRatings=" + sortedJoined(p.allowedMovieRatings));
        lines.push_back("policy.allowedTVRatings=" + sortedJoined(p.allowedTVRatings));
        lines.push_back(std::string("policy.allowUnratedMovies=") + digit(p.allowUnratedMovies));
        lines.push_back(std::string("policy.allowUnratedTV=") + digit(p.allowUnratedTV));
        lines.push_back(std::string("policy.allowUnknownVideo=") + digit(p.allowUnknownVideo));
        lines.push_back(std::string("policy.allowMusic=") + digit(p.allowMusic));
        lines.push_back(std::string("policy.allowPhotos=") + digit(p.allowPhotos));
        lines.push_back(std::string("policy.allowIPTV=") + digit(p.allowIPTV));
        lines.push_back(std::string("policy.allowYouTube=") + digit(p.allowYouTube));
        lines.push_back(std::string("policy.allowPodcasts=") + digit(p.allowPodcasts));
        lines.push_back(std::string("policy.allowRadio=") + digit(p.allowRadio));
        lines.push_back(std::string("policy.allowSourceFileCopy=") + digit(p.allowSourceFileCopy));
    }

    struct KeyedRule {
        std::tuple<std::string, std::string, std::string, std::string> key;
        const StoredProfileFolderRule* rule;
    };
    std::vector<KeyedRule> sorted;
    sorted.reserve(rules.size());
    for (const StoredProfileFolderRule& rule : rules) {
        sorted.push_back({{text::nfc(rule.locationID), text::nfc(rule.relativePath),
                           std::string(rawValue(rule.effect)), text::nfc(rule.id)},
                          &rule});
    }
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const KeyedRule& a, const KeyedRule& b) { return a.key < b.key; });
    for (const KeyedRule& keyed : sorted) {
        const StoredProfileFolderRule& rule = *keyed.rule;
        lines.push_back("rule=" + rule.id + "|" + rule.locationID + "|" + rule.relativePath + "|" +
                        (rule.effect == ProfileFolderRuleEffect::deny ? "deny" : "allow"));
    }

    std::string description;
    for (std::size_t index = 0; index < lines.size(); ++index) {
        if (index > 0) description += '\n';
        description += lines[index];
    }
    return profilePolicyHashString(description);
}

std::string profilePolicyHashString(std::string_view text) {
    uint64_t state = 0xcbf29ce484222325ULL;
    for (unsigned char byte : text) {
        state ^= byte;
        state *= 0x100000001b3ULL;
    }
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string hex(16, '0');
    for (int index = 15; index >= 0; --index) {
        hex[static_cast<std::size_t>(index)] = kDigits[state & 0xF];
        state >>= 4;
    }
    return hex;
}

}  // namespace quillmoor

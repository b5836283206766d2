#pragma once

#include "subtitles.pb.h"

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace quillmoor {

// Display names of subtitle sources and the reading of a profile's subtitle preferences.
class SubtitleMessageRules {
public:
    static constexpr std::string_view sidecarProviderType = "local";
    static constexpr std::string_view sidecarCandidatePrefix = "local:";
    static constexpr std::string_view defaultLanguage = "en";
    static constexpr std::string_view undeterminedLanguage = "und";
    static constexpr std::size_t maxPreferredLanguages = 10;
    static constexpr std::size_t searchLanguageCount = 3;

    // "Subtitle File" for sidecar files, "SubDL" and "OpenSubtitles" for their providers, the
    // type name itself for any other provider.
    static std::string providerDisplayName(std::string_view providerType);
    // A candidate identifier beginning "local:" names a sidecar file.
    static bool namesSidecarFile(std::string_view candidateId);

    // The preferences of a profile that never stored any: ["en"], "include", false.
    static pb::SubtitlePreferences defaultPreferences();
    // "include", "prefer" or "avoid" as sent (letter case included); anything else is "include".
    static std::string hearingImpairedPolicy(std::string_view requested);
    // The languages of an update: each normalised, undetermined ("und") and repeated codes
    // dropped (the first stays), at most the first 10.
    static std::vector<std::string> preferredLanguages(
        const google::protobuf::RepeatedPtrField<std::string>& requested,
        const std::function<std::string(std::string_view)>& normalize);
    // The preferences as an update stores them; an absent message counts as an empty one.
    static pb::SubtitlePreferences storedPreferences(const pb::UpdateSubtitlePreferencesRequest& request,
                                                     const std::function<std::string(std::string_view)>& normalize);
    // The languages a search without override uses: the first three, or "en" when there are none.
    static std::vector<std::string> searchLanguages(const pb::SubtitlePreferences& preferences);
};

}  // namespace quillmoor

#include "protocol/SubtitleMessageRules.h"

#include <algorithm>

namespace quillmoor {

std::string SubtitleMessageRules::providerDisplayName(std::string_view providerType)
{
    if (providerType == sidecarProviderType) return "Subtitle File";
    if (providerType == "subdl") return "SubDL";
    if (providerType == "opensubtitles") return "OpenSubtitles";
    return std::string(providerType);
}

bool SubtitleMessageRules::namesSidecarFile(std::string_view candidateId)
{
    return candidateId.substr(0, sidecarCandidatePrefix.size()) == sidecarCandidatePrefix;
}

pb::SubtitlePreferences SubtitleMessageRules::defaultPreferences()
{
    pb::SubtitlePreferences preferences;
    preferences.add_preferred_languages(std::string(defaultLanguage));
    preferences.set_hearing_impaired_policy("include");
    preferences.set_include_machine_translated(false);
    return preferences;
}

std::string SubtitleMessageRules::hearingImpairedPolicy(std::string_view requested)
{
    if (requested == "prefer" || requested == "avoid") return std::string(requested);
    return "include";
}

std::vector<std::string> SubtitleMessageRules::preferredLanguages(
    const google::protobuf::RepeatedPtrField<std::string>& requested,
    const std::function<std::string(std::string_view)>& normalize)
{
    std::vector<std::string> languages;
    for (const auto& entry : requested) {
        if (languages.size() == maxPreferredLanguages) break;
        std::string code = normalize(entry);
        if (code.empty() || code == undeterminedLanguage) continue;
        if (std::find(languages.begin(), languages.end(), code) != languages.end()) continue;
        languages.push_back(std::move(code));
    }
    return languages;
}

pb::SubtitlePreferences SubtitleMessageRules::storedPreferences(
    const pb::UpdateSubtitlePreferencesRequest& request, const std::function<std::string(std::string_view)>& normalize)
{
    const auto& sent = request.preferences();  // the empty message when absent
    pb::SubtitlePreferences stored;
    for (auto& code : preferredLanguages(sent.preferred_languages(), normalize)) {
        stored.add_preferred_languages(std::move(code));
    }
    stored.set_hearing_impaired_policy(hearingImpairedPolicy(sent.hearing_impaired_policy()));
    stored.set_include_machine_translated(sent.include_machine_translated());
    return stored;
}

std::vector<std::string> SubtitleMessageRules::searchLanguages(const pb::SubtitlePreferences& preferences)
{
    std::vector<std::string> languages;
    for (const auto& code : preferences.preferred_languages()) {
        if (languages.size() == searchLanguageCount) break;
        languages.push_back(code);
    }
    if (languages.empty()) languages.emplace_back(defaultLanguage);
    return languages;
}

}  // namespace quillmoor

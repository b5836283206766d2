#include "protocol/MessageFilling.h"
#include "protocol/SubtitleMessageRules.h"
#include "subtitles.pb.h"

#include <gtest/gtest.h>

namespace quillmoor {
namespace {

using protocol_test::hex;

TEST(SubtitlesMessages, EveryFieldSurvivesARoundTrip)
{
    protocol_test::expectFilledRoundTrips({
        &pb::ExternalSubtitleCandidate::default_instance(),
        &pb::SubtitleProviderResultStatus::default_instance(),
        &pb::GetSubtitleCandidatesRequest::default_instance(),
        &pb::GetSubtitleCandidatesResponse::default_instance(),
        &pb::ExternalSubtitleArchiveMember::default_instance(),
        &pb::ResolveExternalSubtitleRequest::default_instance(),
        &pb::ResolveExternalSubtitleResponse::default_instance(),
        &pb::ActivateExternalSubtitleRequest::default_instance(),
        &pb::ActivateExternalSubtitleResponse::default_instance(),
        &pb::SubtitlePreferences::default_instance(),
        &pb::GetSubtitlePreferencesResponse::default_instance(),
        &pb::UpdateSubtitlePreferencesRequest::default_instance(),
        &pb::UpdateSubtitlePreferencesResponse::default_instance(),
    });
    protocol_test::expectUnknownFieldsKept({&pb::GetSubtitlePreferencesRequest::default_instance()});
}

TEST(SubtitlesMessages, WireFormat)
{
    // A saved choice of no subtitle: the flag is set and the selection is present but holds no member.
    pb::GetSubtitleCandidatesResponse savedNone;
    savedNone.mutable_saved_selection();
    savedNone.set_profile_has_saved_selection(true);

    pb::GetSubtitleCandidatesResponse savedEmbeddedWithoutIndex;
    savedEmbeddedWithoutIndex.mutable_saved_selection()->set_embedded_track_index(-1);
    savedEmbeddedWithoutIndex.set_profile_has_saved_selection(true);

    pb::ExternalSubtitleCandidate sidecar;
    sidecar.set_provider_type("local");
    sidecar.add_match_reason_codes("filenameOnly");

    pb::SubtitleProviderResultStatus noQuota;
    noQuota.set_provider_type("subdl");
    noQuota.set_quota_remaining(0);
    noQuota.set_quota_reset_unix_seconds(0.0);

    pb::ActivateExternalSubtitleRequest saveOnly;
    saveOnly.mutable_selection()->set_embedded_track_index(1);
    saveOnly.set_save_selection(true);

    const struct {
        const char* label;
        std::string encoded;
        std::string expected;
    } cases[] = {
        {"saved choice of no subtitle", savedNone.SerializeAsString(), std::string("\x22\x00\x30\x01", 4)},
        {"saved embedded choice without index", savedEmbeddedWithoutIndex.SerializeAsString(),
         "\x22\x0B\x08\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\x01\x30\x01"},
        {"no saved choice writes nothing", pb::GetSubtitleCandidatesResponse().SerializeAsString(), ""},
        {"sidecar candidate", sidecar.SerializeAsString(), "\x12\x05local\x52\x0C"
                                                           "filenameOnly"},
        {"provider without quota information", noQuota.SerializeAsString(), "\x0A\x05subdl"},
        {"activation that only saves a choice", saveOnly.SerializeAsString(), "\x22\x02\x08\x01\x28\x01"},
        {"update without preferences is empty", pb::UpdateSubtitlePreferencesRequest().SerializeAsString(), ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(hex(c.encoded), hex(c.expected)) << c.label;
    }
}

TEST(SubtitlesMessages, SavedSelectionPresenceAndMembers)
{
    pb::GetSubtitleCandidatesResponse response;
    ASSERT_TRUE(response.ParseFromString(std::string("\x22\x00\x30\x01", 4)));
    EXPECT_TRUE(response.profile_has_saved_selection());
    EXPECT_TRUE(response.has_saved_selection());
    EXPECT_EQ(response.saved_selection().source_case(), pb::SubtitleSelection::SOURCE_NOT_SET);

    ASSERT_TRUE(response.ParseFromString(""));
    EXPECT_FALSE(response.profile_has_saved_selection());
    EXPECT_FALSE(response.has_saved_selection());

    pb::ResolveExternalSubtitleResponse archive;
    archive.set_outcome(pb::RESOLVE_EXTERNAL_SUBTITLE_MEMBER_SELECTION_REQUIRED);
    for (const char* path : {"Season 1/E01.srt", "Season 1/E02.srt"}) {
        auto* member = archive.add_members();
        member->set_member_path(path);
        member->set_format("srt");
    }
    pb::ResolveExternalSubtitleResponse decoded;
    ASSERT_TRUE(decoded.ParseFromString(archive.SerializeAsString()));
    EXPECT_EQ(decoded.outcome(), pb::RESOLVE_EXTERNAL_SUBTITLE_MEMBER_SELECTION_REQUIRED);
    ASSERT_EQ(decoded.members_size(), 2);
    EXPECT_EQ(decoded.members(1).member_path(), "Season 1/E02.srt");
    EXPECT_EQ(decoded.members(1).inferred_language(), "");
    EXPECT_EQ(decoded.members(1).inferred_episode(), 0);
    EXPECT_TRUE(decoded.cached_content_id().empty());
}


namespace {
// Stands in for the subtitle feature's language normaliser: lower case, "und" for nothing usable.
std::string lowerOrUndetermined(std::string_view text)
{
    std::string code;
    for (char c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != ' ') code += c;
    }
    return code.empty() ? "und" : code;
}
} // namespace

TEST(SubtitlesMessages, SourceNames)
{
    EXPECT_EQ(SubtitleMessageRules::providerDisplayName("local"), "Subtitle File");
    EXPECT_EQ(SubtitleMessageRules::providerDisplayName("subdl"), "SubDL");
    EXPECT_EQ(SubtitleMessageRules::providerDisplayName("opensubtitles"), "OpenSubtitles");
    EXPECT_EQ(SubtitleMessageRules::providerDisplayName("podnapisi"), "podnapisi");
    EXPECT_TRUE(SubtitleMessageRules::namesSidecarFile("local:" + std::string(64, 'a')));
    EXPECT_FALSE(SubtitleMessageRules::namesSidecarFile(std::string(64, 'a')));
    EXPECT_FALSE(SubtitleMessageRules::namesSidecarFile("loca"));
}

TEST(SubtitlesMessages, PreferencesAsStoredAndRead)
{
    const auto defaults = SubtitleMessageRules::defaultPreferences();
    ASSERT_EQ(defaults.preferred_languages_size(), 1);
    EXPECT_EQ(defaults.preferred_languages(0), "en");
    EXPECT_EQ(defaults.hearing_impaired_policy(), "include");
    EXPECT_FALSE(defaults.include_machine_translated());

    for (const char* policy : {"include", "prefer", "avoid"}) {
        EXPECT_EQ(SubtitleMessageRules::hearingImpairedPolicy(policy), policy);
    }
    for (const char* other : {"", "Prefer", "avoid ", "never"}) {
        EXPECT_EQ(SubtitleMessageRules::hearingImpairedPolicy(other), "include") << other;
    }

    pb::UpdateSubtitlePreferencesRequest update;
    for (const char* code : {"EN", "en", "und", "fr", " "}) update.mutable_preferences()->add_preferred_languages(code);
    update.mutable_preferences()->set_hearing_impaired_policy("avoid");
    update.mutable_preferences()->set_include_machine_translated(true);
    auto stored = SubtitleMessageRules::storedPreferences(update, lowerOrUndetermined);
    EXPECT_EQ(std::vector<std::string>(stored.preferred_languages().begin(), stored.preferred_languages().end()),
              (std::vector<std::string>{"en", "fr"}));
    EXPECT_EQ(stored.hearing_impaired_policy(), "avoid");
    EXPECT_TRUE(stored.include_machine_translated());

    pb::UpdateSubtitlePreferencesRequest twelve;
    for (const char* code : {"a1", "a2", "a3", "a4", "a5", "a6", "a7", "a8", "a9", "b1", "b2", "b3"}) {
        twelve.mutable_preferences()->add_preferred_languages(code);
    }
    stored = SubtitleMessageRules::storedPreferences(twelve, lowerOrUndetermined);
    ASSERT_EQ(stored.preferred_languages_size(), 10);
    EXPECT_EQ(stored.preferred_languages(9), "b1");

    stored = SubtitleMessageRules::storedPreferences(pb::UpdateSubtitlePreferencesRequest(), lowerOrUndetermined);
    EXPECT_EQ(stored.preferred_languages_size(), 0);
    EXPECT_EQ(stored.hearing_impaired_policy(), "include");
    EXPECT_FALSE(stored.include_machine_translated());

    EXPECT_EQ(SubtitleMessageRules::searchLanguages(stored), (std::vector<std::string>{"en"}));
    pb::SubtitlePreferences four;
    for (const char* code : {"de", "fr", "it", "es"}) four.add_preferred_languages(code);
    EXPECT_EQ(SubtitleMessageRules::searchLanguages(four), (std::vector<std::string>{"de", "fr", "it"}));
}

} // namespace
} // namespace quillmoor

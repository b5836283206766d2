#include "protocol/MessageFilling.h"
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

} // namespace
} // namespace quillmoor

#include "profiles.pb.h"
#include "protocol/MessageEquality.h"
#include "protocol/MessageFilling.h"

#include <google/protobuf/util/message_differencer.h>
#include <gtest/gtest.h>

namespace quillmoor {
namespace {

using google::protobuf::util::MessageDifferencer;
using protocol_test::hex;

TEST(ProfilesMessages, EveryFieldSurvivesARoundTrip)
{
    protocol_test::expectFilledRoundTrips({
        &pb::ProfileInfo::default_instance(),
        &pb::ListProfilesRequest::default_instance(),
        &pb::ListProfilesResponse::default_instance(),
        &pb::CreateProfileRequest::default_instance(),
        &pb::CreateProfileResponse::default_instance(),
        &pb::UpdateProfileRequest::default_instance(),
        &pb::UpdateProfileResponse::default_instance(),
        &pb::DeleteProfileRequest::default_instance(),
        &pb::DeleteProfileResponse::default_instance(),
        &pb::ChooseProfileRequest::default_instance(),
        &pb::ChooseProfileResponse::default_instance(),
        &pb::ProfileFolderRule::default_instance(),
        &pb::ProfileFolderLocation::default_instance(),
        &pb::ProfileAccessPolicy::default_instance(),
        &pb::GetProfileAccessPolicyRequest::default_instance(),
        &pb::GetProfileAccessPolicyResponse::default_instance(),
        &pb::UpdateProfileAccessPolicyRequest::default_instance(),
        &pb::UpdateProfileAccessPolicyResponse::default_instance(),
        &pb::SetProfilePasswordRequest::default_instance(),
        &pb::SetProfilePasswordResponse::default_instance(),
        &pb::ClearProfilePasswordRequest::default_instance(),
        &pb::ClearProfilePasswordResponse::default_instance(),
        &pb::GetActiveProfileRequest::default_instance(),
        &pb::GetActiveProfileResponse::default_instance(),
        &pb::ProfileAvatarInfo::default_instance(),
        &pb::GetProfileAvatarsRequest::default_instance(),
        &pb::GetProfileAvatarsResponse::default_instance(),
        &pb::GetProfileAvatarImageRequest::default_instance(),
        &pb::GetProfileAvatarImageResponse::default_instance(),
    });
    protocol_test::expectUnknownFieldsKept({
        &pb::ListProfilesRequest::default_instance(),
        &pb::GetActiveProfileRequest::default_instance(),
        &pb::GetProfileAvatarsRequest::default_instance(),
    });
}

TEST(ProfilesMessages, WireFormat)
{
    pb::ChooseProfileRequest rememberFalse;
    rememberFalse.set_remember_on_device(false);

    pb::ProfileAccessPolicy switchesFalse;
    switchesFalse.set_allow_podcasts(false);
    switchesFalse.set_allow_radio(false);
    switchesFalse.set_allow_cameras(false);

    pb::ChooseProfileResponse emptyProfile;
    emptyProfile.mutable_profile();

    pb::GetProfileAccessPolicyResponse emptyPolicy;
    emptyPolicy.mutable_policy();

    pb::ProfileInfo beforeEpoch;
    beforeEpoch.set_created_at_unix(-1);

    pb::ProfileAccessPolicy ratings;
    for (const char* label : {"G", "PG", "R"}) ratings.add_allowed_movie_ratings(label);

    pb::GetProfileAvatarImageResponse errorOnly;
    errorOnly.set_error_message("e");

    pb::SetProfilePasswordRequest noPassword;
    noPassword.set_profile_id("p");

    const struct {
        const char* label;
        std::string encoded;
        std::string expected;
    } cases[] = {
        {"remember_on_device set to false", rememberFalse.SerializeAsString(), std::string("\x18\x00", 2)},
        {"optional switches set to false", switchesFalse.SerializeAsString(),
         std::string("\x70\x00\x78\x00\x80\x01\x00", 7)},
        {"present empty profile", emptyProfile.SerializeAsString(), std::string("\x0A\x00", 2)},
        {"present empty policy", emptyPolicy.SerializeAsString(), std::string("\x0A\x00", 2)},
        {"creation before 1970", beforeEpoch.SerializeAsString(), "\x20\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\x01"},
        {"ratings are separate entries in order", ratings.SerializeAsString(), "\x1A\x01G\x1A\x02PG\x1A\x01R"},
        {"empty list response", pb::ListProfilesResponse().SerializeAsString(), ""},
        {"avatar image error alone", errorOnly.SerializeAsString(), "\x1A\x01" "e"},
        {"password request without a password", noPassword.SerializeAsString(), "\x0A\x01p"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(hex(c.encoded), hex(c.expected)) << c.label;
    }
}

TEST(ProfilesMessages, OptionalSwitchesKeepTheirPresence)
{
    pb::ChooseProfileRequest notSet;
    pb::ChooseProfileRequest setFalse;
    setFalse.set_remember_on_device(false);
    EXPECT_FALSE(MessageDifferencer::Equals(notSet, setFalse));
    EXPECT_FALSE(MessageEquality::equal(notSet, setFalse));

    pb::ChooseProfileRequest decoded;
    ASSERT_TRUE(decoded.ParseFromString(std::string("\x18\x00", 2)));
    EXPECT_TRUE(decoded.has_remember_on_device());
    EXPECT_FALSE(decoded.remember_on_device());
    decoded.clear_remember_on_device();
    EXPECT_FALSE(decoded.has_remember_on_device());
    EXPECT_EQ(decoded.SerializeAsString(), "");

    pb::ProfileAccessPolicy policy;
    ASSERT_TRUE(policy.ParseFromString("\x08\x01"));
    EXPECT_FALSE(policy.has_allow_podcasts());
    EXPECT_FALSE(policy.has_allow_radio());
    EXPECT_FALSE(policy.has_allow_cameras());
    EXPECT_EQ(policy.SerializeAsString(), "\x08\x01");

    pb::ProfileAccessPolicy camerasFalse = policy;
    camerasFalse.set_allow_cameras(false);
    EXPECT_FALSE(MessageDifferencer::Equals(policy, camerasFalse));
    EXPECT_FALSE(MessageEquality::equal(policy, camerasFalse));
}

} // namespace
} // namespace quillmoor

#include "library_admin.pb.h"
#include "protocol/MessageFilling.h"

#include <gtest/gtest.h>

namespace quillmoor {
namespace {

using protocol_test::hex;

TEST(LibraryAdminMessages, EveryFieldSurvivesARoundTrip)
{
    protocol_test::expectFilledRoundTrips({
        &pb::StartLibraryScanRequest::default_instance(),
        &pb::StartLibraryScanResponse::default_instance(),
        &pb::StartLibraryCleanupScanRequest::default_instance(),
        &pb::StartLibraryCleanupScanResponse::default_instance(),
        &pb::GetLibraryMaintenanceStatusRequest::default_instance(),
        &pb::GetLibraryMaintenanceStatusResponse::default_instance(),
        &pb::ConfirmLibraryCleanupRequest::default_instance(),
        &pb::ConfirmLibraryCleanupResponse::default_instance(),
        &pb::CancelLibraryScanRequest::default_instance(),
        &pb::CancelLibraryScanResponse::default_instance(),
        &pb::CancelLibraryCleanupScanRequest::default_instance(),
        &pb::CancelLibraryCleanupScanResponse::default_instance(),
    });
    protocol_test::expectUnknownFieldsKept({
        &pb::StartLibraryScanRequest::default_instance(),
        &pb::StartLibraryCleanupScanRequest::default_instance(),
        &pb::GetLibraryMaintenanceStatusRequest::default_instance(),
        &pb::ConfirmLibraryCleanupRequest::default_instance(),
        &pb::CancelLibraryScanRequest::default_instance(),
        &pb::CancelLibraryCleanupScanRequest::default_instance(),
    });
}

TEST(LibraryAdminMessages, WireFormat)
{
    pb::StartLibraryScanResponse accepted;
    accepted.set_accepted(true);

    pb::ConfirmLibraryCleanupResponse refused;
    refused.set_error_message("x");

    pb::GetLibraryMaintenanceStatusResponse errorOnly;
    errorOnly.set_error_message("e");

    pb::GetLibraryMaintenanceStatusResponse idle;
    idle.set_scan_phase("idle");
    idle.set_cleanup_phase("idle");
    idle.set_scan_files_scanned(0);
    idle.set_pending_cleanup_missing_files(-1);

    const struct {
        const char* label;
        std::string encoded;
        std::string expected;
    } cases[] = {
        {"accepted", accepted.SerializeAsString(), "\x08\x01"},
        {"refusal", refused.SerializeAsString(), "\x12\x01x"},
        {"error is field 50 with a two-byte key", errorOnly.SerializeAsString(), "\x92\x03\x01" "e"},
        {"idle phases, negative counter", idle.SerializeAsString(),
         "\x12\x04idle\x5A\x04idle\xB0\x01\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\x01"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(hex(c.encoded), hex(c.expected)) << c.label;
    }

    // Numbers in the gaps between the groups are kept and written after field 50.
    const std::string gaps("\x38\x01\x80\x01\x02\xE8\x01\x03\x92\x03\x01" "e", 12);
    pb::GetLibraryMaintenanceStatusResponse status;
    ASSERT_TRUE(status.ParseFromString(gaps));
    EXPECT_EQ(status.error_message(), "e");
    EXPECT_EQ(hex(status.SerializeAsString()), hex(std::string("\x92\x03\x01" "e\x38\x01\x80\x01\x02\xE8\x01\x03", 12)));
}

} // namespace
} // namespace quillmoor

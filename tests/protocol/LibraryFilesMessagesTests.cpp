#include "library_files.pb.h"
#include "protocol/MessageFilling.h"

#include <gtest/gtest.h>

namespace quillmoor {
namespace {

using protocol_test::hex;

TEST(LibraryFilesMessages, EveryFieldSurvivesARoundTrip)
{
    protocol_test::expectFilledRoundTrips({
        &pb::LibraryFileSearchRequest::default_instance(),
        &pb::LibraryFileResult::default_instance(),
        &pb::LibraryFileSearchResponse::default_instance(),
        &pb::GetFileFacetSeedsRequest::default_instance(),
        &pb::FileFacetChip::default_instance(),
        &pb::GetFileFacetSeedsResponse::default_instance(),
        &pb::FileFacetAvailabilityChip::default_instance(),
        &pb::FileFacetAvailabilityGroup::default_instance(),
        &pb::GetFileFacetAvailabilityRequest::default_instance(),
        &pb::GetFileFacetAvailabilityResponse::default_instance(),
    });
    protocol_test::expectUnknownFieldsKept({&pb::GetFileFacetSeedsRequest::default_instance()});
}

TEST(LibraryFilesMessages, WireFormat)
{
    pb::LibraryFileSearchRequest byName;
    byName.set_sort_key(pb::LIBRARY_FILE_SORT_KEY_NAME);
    byName.set_sort_descending(false);

    pb::LibraryFileResult emptyLocation;
    emptyLocation.mutable_location();

    pb::LibraryFileResult languages;
    languages.add_subtitle_languages("en");
    languages.add_subtitle_languages("");
    languages.set_file_size(0);
    languages.set_mtime(0);

    const struct {
        const char* label;
        std::string encoded;
        std::string expected;
    } cases[] = {
        {"ascending name sort writes nothing", byName.SerializeAsString(), ""},
        {"no location writes nothing", pb::LibraryFileResult().SerializeAsString(), ""},
        {"present empty location", emptyLocation.SerializeAsString(), std::string("\xDA\x01\x00", 3)},
        {"languages in order, empty entry kept", languages.SerializeAsString(), std::string("\xA2\x01\x02" "en\xA2\x01\x00", 8)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(hex(c.encoded), hex(c.expected)) << c.label;
    }
}

} // namespace
} // namespace quillmoor

#pragma once

// Reads the place a recording was made from a GStreamer tag list: the standard geo-location tags,
// or the private QuickTime metadata ("keys"/"ilst" atoms with an ISO 6709 text) that GStreamer
// passes on as samples. Also the small tag-list readers used by the music tag extraction.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tracks.pb.h"

typedef struct _GstTagList GstTagList;

namespace quillmoor {

std::optional<std::string> tagListString(const GstTagList* tags, const char* tag);
std::optional<std::string> trimmedTagString(const GstTagList* tags, const char* tag);
std::optional<pb::FileLocationInfo> fileLocationInfoFromGeoTags(const GstTagList* tags);
bool fileLocationHasData(const pb::FileLocationInfo& location);
std::vector<std::string> tagSampleData(const GstTagList* tags, const char* tag);

namespace QuickTimePrivateLocationParser {

struct Atom {
    std::string type;
    std::string payload;
};

std::vector<Atom> atoms(std::string_view data);
std::optional<std::string> text(std::string_view bytes);
// Names by 1-based entry position; positions of other namespaces stay unnamed.
std::vector<std::pair<uint32_t, std::string>> keyNames(std::string_view keysPayload);
std::optional<std::string> dataText(std::string_view itemPayload);
std::vector<std::pair<std::string, std::string>> values(
    std::string_view ilstPayload, const std::vector<std::pair<uint32_t, std::string>>& keys);
std::optional<std::string> iso6709String(const std::vector<std::string>& rawSamples);
std::optional<pb::FileLocationInfo> parseISO6709(std::string_view text);
std::optional<pb::FileLocationInfo> location(const std::vector<std::string>& samples);

}  // namespace QuickTimePrivateLocationParser

}  // namespace quillmoor

#include "media/LocationMetadataTags.h"

#include <gst/gst.h>

#include <cmath>
#include <map>

#include "foundation/Regex.h"
#include "foundation/Text.h"
#include "foundation/WhitespaceTrimming.h"

namespace quillmoor {

namespace {

uint32_t readBigEndian32(std::string_view data, size_t offset) {
    return (static_cast<uint32_t>(static_cast<uint8_t>(data[offset])) << 24) |
           (static_cast<uint32_t>(static_cast<uint8_t>(data[offset + 1])) << 16) |
           (static_cast<uint32_t>(static_cast<uint8_t>(data[offset + 2])) << 8) |
           static_cast<uint32_t>(static_cast<uint8_t>(data[offset + 3]));
}

uint64_t readBigEndian64(std::string_view data, size_t offset) {
    return (static_cast<uint64_t>(readBigEndian32(data, offset)) << 32) | readBigEndian32(data, offset + 4);
}

std::optional<double> tagDouble(const GstTagList* tags, const char* tag) {
    gdouble value = 0;
    if (!gst_tag_list_get_double(tags, tag, &value)) return std::nullopt;
    return value;
}

// A decimal floating-point number with nothing before or after it.
std::optional<double> parseDecimal(const std::string& text) {
    static const Regex pattern("^[+-]?(?:[0-9]+(?:\\.[0-9]*)?|\\.[0-9]+)(?:[eE][+-]?[0-9]+)?$");
    if (!pattern.matches(text)) return std::nullopt;
    return std::strtod(text.c_str(), nullptr);
}

}  // namespace

std::optional<std::string> tagListString(const GstTagList* tags, const char* tag) {
    if (!tags) return std::nullopt;
    gchar* value = nullptr;
    if (!gst_tag_list_get_string(tags, tag, &value) || !value) return std::nullopt;
    std::string result = value;
    g_free(value);
    return result;
}

std::optional<std::string> trimmedTagString(const GstTagList* tags, const char* tag) {
    auto value = tagListString(tags, tag);
    if (!value) return std::nullopt;
    std::string trimmed = trimmingWhitespaceAndNewlines(*value);
    if (trimmed.empty()) return std::nullopt;
    return trimmed;
}

bool fileLocationHasData(const pb::FileLocationInfo& location) {
    return location.has_coordinates() || location.has_elevation() || location.has_horizontal_error() ||
           location.has_movement_speed() || location.has_movement_direction() ||
           location.has_capture_direction() || !location.name().empty() || !location.country().empty() ||
           !location.city().empty() || !location.sublocation().empty();
}

std::optional<pb::FileLocationInfo> fileLocationInfoFromGeoTags(const GstTagList* tags) {
    if (!tags) return std::nullopt;
    pb::FileLocationInfo location;
    const auto latitude = tagDouble(tags, GST_TAG_GEO_LOCATION_LATITUDE);
    const auto longitude = tagDouble(tags, GST_TAG_GEO_LOCATION_LONGITUDE);
    if (latitude && longitude && std::isfinite(*latitude) && std::isfinite(*longitude) && *latitude >= -90 &&
        *latitude <= 90 && *longitude >= -180 && *longitude <= 180) {
        location.set_latitude(*latitude);
        location.set_longitude(*longitude);
        location.set_has_coordinates(true);
    }
    if (auto elevation = tagDouble(tags, GST_TAG_GEO_LOCATION_ELEVATION);
        elevation && std::isfinite(*elevation)) {
        location.set_elevation_meters(*elevation);
        location.set_has_elevation(true);
    }
    if (auto error = tagDouble(tags, GST_TAG_GEO_LOCATION_HORIZONTAL_ERROR);
        error && std::isfinite(*error) && *error >= 0) {
        location.set_horizontal_error_meters(*error);
        location.set_has_horizontal_error(true);
    }
    if (auto speed = tagDouble(tags, GST_TAG_GEO_LOCATION_MOVEMENT_SPEED);
        speed && std::isfinite(*speed) && *speed >= 0) {
        location.set_movement_speed_meters_per_second(*speed);
        location.set_has_movement_speed(true);
    }
    if (auto direction = tagDouble(tags, GST_TAG_GEO_LOCATION_MOVEMENT_DIRECTION);
        direction && std::isfinite(*direction) && *direction >= 0 && *direction <= 360) {
        location.set_movement_direction_degrees(*direction);
        location.set_has_movement_direction(true);
    }
    if (auto direction = tagDouble(tags, GST_TAG_GEO_LOCATION_CAPTURE_DIRECTION);
        direction && std::isfinite(*direction) && *direction >= 0 && *direction <= 360) {
        location.set_capture_direction_degrees(*direction);
        location.set_has_capture_direction(true);
    }
    location.set_name(trimmedTagString(tags, GST_TAG_GEO_LOCATION_NAME).value_or(""));
    location.set_country(trimmedTagString(tags, GST_TAG_GEO_LOCATION_COUNTRY).value_or(""));
    location.set_city(trimmedTagString(tags, GST_TAG_GEO_LOCATION_CITY).value_or(""));
    location.set_sublocation(trimmedTagString(tags, GST_TAG_GEO_LOCATION_SUBLOCATION).value_or(""));
    if (!fileLocationHasData(location)) return std::nullopt;
    return location;
}

std::vector<std::string> tagSampleData(const GstTagList* tags, const char* tag) {
    std::vector<std::string> samples;
    if (!tags) return samples;
    for (guint index = 0;; ++index) {
        GstSample* sample = nullptr;
        if (!gst_tag_list_get_sample_index(tags, tag, index, &sample) || !sample) break;
        if (GstBuffer* buffer = gst_sample_get_buffer(sample)) {
            GstMapInfo map;
            if (gst_buffer_map(buffer, &map, GST_MAP_READ)) {
                if (map.data && map.size > 0)
                    samples.emplace_back(reinterpret_cast<const char*>(map.data), map.size);
                gst_buffer_unmap(buffer, &map);
            }
        }
        gst_sample_unref(sample);
    }
    return samples;
}

namespace QuickTimePrivateLocationParser {

std::vector<Atom> atoms(std::string_view data) {
    std::vector<Atom> result;
    size_t offset = 0;
    while (data.size() - offset >= 8) {
        const uint64_t size32 = readBigEndian32(data, offset);
        const std::string type = quillmoor::text::makeValidUTF8(data.substr(offset + 4, 4));
        uint64_t size = size32;
        size_t header = 8;
        if (size32 == 1) {
            if (data.size() - offset < 16) break;
            size = readBigEndian64(data, offset + 8);
            if (size < 16) break;
            header = 16;
        } else if (size32 == 0) {
            size = data.size() - offset;
        } else if (size32 < 8) {
            break;
        }
        if (size > data.size() - offset) break;
        result.push_back({type, std::string(data.substr(offset + header, size - header))});
        offset += size;
    }
    return result;
}

std::optional<std::string> text(std::string_view bytes) {
    std::string decoded = quillmoor::text::makeValidUTF8(bytes);
    size_t start = 0;
    size_t end = decoded.size();
    const auto isTrimmed = [](unsigned char c) { return c <= 0x20 || c == 0x7f; };
    while (start < end && isTrimmed(static_cast<unsigned char>(decoded[start]))) ++start;
    while (end > start && isTrimmed(static_cast<unsigned char>(decoded[end - 1]))) --end;
    std::string trimmed = trimmingWhitespaceAndNewlines(std::string_view(decoded).substr(start, end - start));
    if (trimmed.empty()) return std::nullopt;
    return trimmed;
}

std::vector<std::pair<uint32_t, std::string>> keyNames(std::string_view payload) {
    std::vector<std::pair<uint32_t, std::string>> names;
    if (payload.size() < 8) return names;
    const uint32_t count = readBigEndian32(payload, 4);
    size_t offset = 8;
    for (uint32_t position = 1; position <= count; ++position) {
        if (payload.size() - offset < 8) break;
        const uint32_t size = readBigEndian32(payload, offset);
        if (size < 8 || size > payload.size() - offset) break;
        if (payload.substr(offset + 4, 4) == "mdta") {
            if (auto name = text(payload.substr(offset + 8, size - 8))) names.emplace_back(position, *name);
        }
        offset += size;
    }
    return names;
}

std::optional<std::string> dataText(std::string_view itemPayload) {
    for (const auto& atom : atoms(itemPayload)) {
        if (atom.type != "data" || atom.payload.size() < 8) continue;
        if (auto value = text(std::string_view(atom.payload).substr(8))) return value;
    }
    return std::nullopt;
}

std::vector<std::pair<std::string, std::string>> values(
    std::string_view payload, const std::vector<std::pair<uint32_t, std::string>>& keys) {
    std::vector<std::pair<std::string, std::string>> result;
    size_t offset = 0;
    while (payload.size() - offset >= 8) {
        const uint32_t size = readBigEndian32(payload, offset);
        const uint32_t keyIndex = readBigEndian32(payload, offset + 4);
        if (size < 8 || size > payload.size() - offset) break;
        for (const auto& [position, name] : keys) {
            if (position != keyIndex) continue;
            if (auto value = dataText(payload.substr(offset + 8, size - 8))) {
                bool replaced = false;
                for (auto& entry : result) {
                    if (entry.first == name) {
                        entry.second = *value;
                        replaced = true;
                    }
                }
                if (!replaced) result.emplace_back(name, *value);
            }
            break;
        }
        offset += size;
    }
    return result;
}

std::optional<std::string> iso6709String(const std::vector<std::string>& rawSamples) {
    static const Regex pattern(
        "[+-][0-9]+(?:\\.[0-9]+)?[+-][0-9]+(?:\\.[0-9]+)?(?:[+-][0-9]+(?:\\.[0-9]+)?)?/");
    for (const auto& sample : rawSamples) {
        if (auto match = pattern.firstMatch(quillmoor::text::makeValidUTF8(sample))) return match->text();
    }
    return std::nullopt;
}

std::optional<pb::FileLocationInfo> parseISO6709(std::string_view input) {
    static const Regex pattern(
        "^([+-][0-9]+(?:\\.[0-9]+)?)([+-][0-9]+(?:\\.[0-9]+)?)([+-][0-9]+(?:\\.[0-9]+)?)?/$");
    const std::string trimmed = trimmingWhitespaceAndNewlines(input);
    const auto match = pattern.firstMatch(trimmed);
    if (!match) return std::nullopt;
    const double latitude = std::strtod((*match)[1].text.c_str(), nullptr);
    const double longitude = std::strtod((*match)[2].text.c_str(), nullptr);
    if (!std::isfinite(latitude) || !std::isfinite(longitude) || latitude < -90 || latitude > 90 ||
        longitude < -180 || longitude > 180) {
        return std::nullopt;
    }
    pb::FileLocationInfo location;
    location.set_latitude(latitude);
    location.set_longitude(longitude);
    location.set_has_coordinates(true);
    if (match->groups.size() > 3 && (*match)[3].matched) {
        const double elevation = std::strtod((*match)[3].text.c_str(), nullptr);
        if (std::isfinite(elevation)) {
            location.set_elevation_meters(elevation);
            location.set_has_elevation(true);
        }
    }
    return location;
}

std::optional<pb::FileLocationInfo> location(const std::vector<std::string>& samples) {
    static const std::string isoKey = "com.apple.quicktime.location.ISO6709";
    static const std::string accuracyKey = "com.apple.quicktime.location.accuracy.horizontal";
    std::vector<std::pair<uint32_t, std::string>> keys;
    std::vector<std::string> ilstPayloads;
    for (const auto& sample : samples) {
        for (auto& atom : atoms(sample)) {
            if (atom.type == "keys") {
                for (auto& [position, name] : keyNames(atom.payload)) {
                    bool named = false;
                    for (const auto& existing : keys) named = named || existing.first == position;
                    if (!named) keys.emplace_back(position, name);
                }
            } else if (atom.type == "ilst") {
                ilstPayloads.push_back(std::move(atom.payload));
            }
        }
    }
    std::map<std::string, std::string> table;
    for (const auto& payload : ilstPayloads) {
        for (auto& [name, value] : values(payload, keys)) table[name] = value;
    }
    std::optional<std::string> isoText;
    if (auto found = table.find(isoKey); found != table.end()) {
        isoText = found->second;
    } else {
        isoText = iso6709String(samples);
    }
    if (!isoText) return std::nullopt;
    auto result = parseISO6709(*isoText);
    if (!result) return std::nullopt;
    if (auto found = table.find(accuracyKey); found != table.end()) {
        if (auto accuracy = parseDecimal(found->second);
            accuracy && std::isfinite(*accuracy) && *accuracy >= 0) {
            result->set_horizontal_error_meters(*accuracy);
            result->set_has_horizontal_error(true);
        }
    }
    return result;
}

}  // namespace QuickTimePrivateLocationParser

}  // namespace quillmoor

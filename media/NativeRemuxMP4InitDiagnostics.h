#pragma once

// Inspection of fragmented-MP4 initialization segments: box headers by offset, sibling lists,
// and a signature of everything that decides whether two initialization segments describe the
// same tracks (sample descriptions, timescales, track defaults), so that segments made by
// different runs can be told interchangeable or not.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quillmoor::NativeRemuxMP4InitDiagnostics {

struct Box {
    std::string type;
    int64_t start = 0;
    int64_t size = 0;
    int64_t headerSize = 8;
    int64_t payloadStart() const { return start + headerSize; }
    int64_t end() const { return start + size; }
    bool operator==(const Box&) const = default;
};

using Bytes = std::span<const uint8_t>;

std::optional<uint32_t> readUInt32BE(Bytes data, int64_t offset);
std::optional<uint64_t> readUInt64BE(Bytes data, int64_t offset);
std::optional<Box> box(Bytes data, int64_t offset, int64_t limit);
std::vector<Box> boxes(Bytes data, int64_t from, int64_t to);
int64_t sampleEntryChildrenStart(std::string_view type, int64_t start, int64_t headerSize);
std::optional<std::vector<uint8_t>> initSegmentSignature(Bytes data);

// One-line summaries for the start-up log.
std::optional<std::string> hevcConfigurationSummary(Bytes data, const Box& hvcC);
std::string ftypSummary(Bytes data, const std::vector<Box>& topBoxes);
std::string initSegmentSummary(std::string_view resourceName, Bytes data);
std::string mediaPlaylistSummary(std::string_view playlist);

}  // namespace quillmoor::NativeRemuxMP4InitDiagnostics

#pragma once

// Repair of the mastering display colour volume ("mdcv") of HEVC initialization segments: the
// muxer may write primaries in the wrong order and a minimum luminance equal to the maximum;
// the payload is rebuilt from the source's mastering metadata text when there is one, or
// corrected in place otherwise. Box sizes never change.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quillmoor::NativeRemuxMP4InitMasteringFix {

using Bytes = std::span<const uint8_t>;
using Payload = std::vector<uint8_t>;  // 24 bytes

std::optional<std::pair<int64_t, int64_t>> masteringPayloadRange(Bytes segment);
std::optional<std::string> masteringPayloadHex(Bytes segment);
// "rx:ry:gx:gy:bx:by:wx:wy:max:min".
std::optional<Payload> masteringPayload(std::string_view metadata);
std::optional<Payload> normalizedMasteringPayload(Bytes payload);
Payload masteringPayload(const uint16_t (&primaries)[8], uint32_t maxLuminance, uint32_t minLuminance);
std::optional<std::vector<uint8_t>> repairedInitSegment(Bytes segment,
                                                        const std::optional<std::string>& metadata);

}  // namespace quillmoor::NativeRemuxMP4InitMasteringFix

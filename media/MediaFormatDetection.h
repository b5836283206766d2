#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/AppLogger.h"
#include "media/DecodeMetadata.h"

typedef struct _GstDiscovererInfo GstDiscovererInfo;

namespace quillmoor {

std::string videoCodecName(std::string_view caps);
// The codec namer handed to the discovered audio chains.
std::string audioCodecName(std::string_view caps);
// The NAL length size of an avcC record in H.264 caps; none when the caps do not carry one.
std::optional<int> avcNALLengthSize(std::string_view caps);
// The container name of a discovered source, falling back on the path's extension ("auto").
std::string detectedContainerName(GstDiscovererInfo* info, std::string_view path);
MediaCompatibilityProfile selectMediaCompatibilityProfile(std::string_view container,
                                                          std::string_view videoCodec,
                                                          std::string_view audioCodec, bool hasPackedBFrames,
                                                          const AppLogger& logger);

// Examines a local file with the discoverer (10 s time-out) and condenses what it finds for the
// selected tracks. Never fails: a source that cannot be discovered gives the defaults.
DetectedMediaFormat detectMediaFormat(const std::string& path, int32_t videoTrackIndex,
                                      int32_t audioTrackIndex, const AppLogger& logger);

}  // namespace quillmoor

#pragma once

// Plans native playback: which of direct file, remux HLS, indexed remux HLS and server
// transcoding can play a source on a client, each with a reason code and a message, in that
// fixed order. Pure; never fails.

#include <optional>
#include <string>
#include <string_view>

#include "codecs.pb.h"
#include "media/NativeRemuxHLSSession.h"
#include "native.pb.h"

namespace quillmoor::NativePlaybackPlanner {

pb::NativePlaybackPlanResponse plan(const pb::NativeSourceMediaCharacteristics& source,
                                    const NativePlaybackTrackSelection& selection,
                                    const pb::ClientCapabilities& clientCapabilities);
pb::NativePlaybackMechanismEntry evaluate(pb::NativePlaybackMechanism mechanism,
                                          const pb::NativeSourceMediaCharacteristics& source,
                                          const NativePlaybackTrackSelection& selection,
                                          const pb::ClientCapabilities& clientCapabilities);

std::optional<std::string> normalizedVideoCodecName(std::string_view codec);
std::string videoCodecDisplayName(std::string_view codec);
std::string normalizedSubtitleFormat(std::string_view format);
std::string containerDisplayName(std::string_view container);

enum class NativeHDRKind { sdr, hdr10, hlg, unrecognized };
NativeHDRKind hdrKind(const pb::VideoTrackInfo& track);

}  // namespace quillmoor::NativePlaybackPlanner

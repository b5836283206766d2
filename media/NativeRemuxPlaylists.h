#pragma once

// Playlists of a remux session: the master and subtitle playlists it writes, the reading of its
// media playlists for their start-up resources, and the rewrite that serves a media playlist with
// bare resource names, a sufficient target duration, a start tag and, once complete, an end tag.
// Also the CODECS, SUPPLEMENTAL-CODECS and VIDEO-RANGE values of the remuxed tracks.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "native.pb.h"
#include "tracks.pb.h"

namespace quillmoor {

struct NativeRemuxAudioRendition {
    std::string playlistName;
    std::string codecs;  // the audio entry of CODECS; empty when none
    std::optional<int> channelCount;
};

namespace remuxplaylist {

std::vector<std::string> splitLines(std::string_view text);
std::string joinLines(const std::vector<std::string>& lines);

// "4", "4.5", "5.005"; "0" for zero, negative or non-finite values.
std::string formatPlaylistSeconds(double seconds);
// The last path component of a URI or path, without query or fragment, percent escapes decoded.
std::string playlistResourceName(std::string_view uri);
std::optional<double> extinfDurationSeconds(std::string_view line);
bool containsEndList(const std::vector<std::string>& lines);
std::vector<std::string> ensureTargetDuration(std::vector<std::string> lines);
std::vector<std::string> replaceStartTag(std::vector<std::string> lines, double offsetSeconds);

std::string rewriteMediaPlaylist(std::string_view text, bool appendEndList, double startOffsetSeconds);
std::optional<std::vector<std::string>> startupResourceNames(std::string_view playlist,
                                                             int minimumSegmentCount,
                                                             double minimumDurationSeconds);
std::string makeSubtitlePlaylist(std::string_view segmentName, double durationSeconds);
int64_t clampedBandwidth(int64_t minimum, double estimate);
// (peak, average) bandwidth of a remuxed variant: the video bitrate plus the copied audio's (or
// 384 kb/s of AAC), else the source's average rate, else 8 Mb/s; the peak twice the estimate.
std::pair<int64_t, int64_t> remuxBandwidths(const pb::NativeSourceMediaCharacteristics& source,
                                            const pb::VideoTrackInfo& videoTrack,
                                            const pb::AudioTrackInfo& audioTrack, bool audioIsCopied);
std::string makeMasterPlaylist(std::string_view videoURI, const NativeRemuxAudioRendition& audio,
                               const std::optional<std::string>& subtitleURI,
                               std::string_view subtitleLanguage, double startOffsetSeconds,
                               const pb::VideoTrackInfo& videoTrack, int64_t peakBandwidth,
                               int64_t averageBandwidth);

// CODECS, SUPPLEMENTAL-CODECS and VIDEO-RANGE values.
std::string hlsAudioCodecString(std::string_view codec);
std::string hlsVideoCodecString(const pb::VideoTrackInfo& track);
// The Dolby Vision entry ("dvh1.08.06/db1p"); none without a Dolby Vision profile.
std::optional<std::string> dolbyVisionSupplementalCodecString(const pb::VideoTrackInfo& track);
std::optional<std::string> hlsVideoRange(const pb::VideoTrackInfo& track);

}  // namespace remuxplaylist
}  // namespace quillmoor

#pragma once

// The short lower-case container and codec names that travel through the server and key every
// pipeline decision, and the GStreamer caps and parser that belong to each elementary stream
// codec. The decode and encode sides both use this one table.

#include <optional>
#include <string_view>

namespace quillmoor {
namespace medianame {

// Containers.
inline constexpr std::string_view kMatroska = "matroska";
inline constexpr std::string_view kMP4 = "mp4";
inline constexpr std::string_view kMXF = "mxf";
inline constexpr std::string_view kMPEGProgramStream = "mpeg-ps";
inline constexpr std::string_view kMPEGTransportStream = "mpeg-ts";
inline constexpr std::string_view kAVI = "avi";
inline constexpr std::string_view kASF = "asf";
inline constexpr std::string_view kFLV = "flv";
inline constexpr std::string_view kBRAW = "braw";
inline constexpr std::string_view kR3D = "r3d";

// Video codecs.
inline constexpr std::string_view kH264 = "h264";
inline constexpr std::string_view kHEVC = "hevc";
inline constexpr std::string_view kMPEG4 = "mpeg4";
inline constexpr std::string_view kMPEG2 = "mpeg2";
inline constexpr std::string_view kMPEG1 = "mpeg1";
inline constexpr std::string_view kVP9 = "vp9";
inline constexpr std::string_view kAV1 = "av1";

// Audio codecs.
inline constexpr std::string_view kAAC = "aac";
inline constexpr std::string_view kAC3 = "ac3";
inline constexpr std::string_view kEAC3 = "eac3";
inline constexpr std::string_view kMP3 = "mp3";
inline constexpr std::string_view kMP2 = "mp2";
inline constexpr std::string_view kMP1 = "mp1";
inline constexpr std::string_view kOpus = "opus";
inline constexpr std::string_view kFLAC = "flac";
inline constexpr std::string_view kTrueHD = "truehd";
inline constexpr std::string_view kDTS = "dts";
inline constexpr std::string_view kPCM = "pcm";
inline constexpr std::string_view kSilence = "silence";  // a source without audio

}  // namespace medianame

// An elementary stream codec's GStreamer caps name and parser element.
struct ElementaryCodecEntry {
    std::string_view name;
    std::string_view capsName;
    std::string_view parser;  // empty when GStreamer has none
};

inline constexpr ElementaryCodecEntry kElementaryCodecs[] = {
    {medianame::kH264, "video/x-h264", "h264parse"},      {medianame::kHEVC, "video/x-h265", "h265parse"},
    {medianame::kMPEG4, "video/mpeg", "mpeg4videoparse"}, {medianame::kMPEG2, "video/mpeg", "mpegvideoparse"},
    {medianame::kMPEG1, "video/mpeg", "mpegvideoparse"},  {medianame::kVP9, "video/x-vp9", "vp9parse"},
    {medianame::kAV1, "video/x-av1", "av1parse"},         {medianame::kAAC, "audio/mpeg", "aacparse"},
    {medianame::kAC3, "audio/x-ac3", "ac3parse"},         {medianame::kEAC3, "audio/x-eac3", "ac3parse"},
    {medianame::kMP3, "audio/mpeg", "mpegaudioparse"},    {medianame::kMP2, "audio/mpeg", "mpegaudioparse"},
    {medianame::kMP1, "audio/mpeg", "mpegaudioparse"},    {medianame::kOpus, "audio/x-opus", "opusparse"},
    {medianame::kFLAC, "audio/x-flac", "flacparse"},      {medianame::kTrueHD, "audio/x-true-hd", ""},
    {medianame::kDTS, "audio/x-dts", "dcaparse"},
};

// The entry of a codec name (exact, lower-case), or none.
constexpr std::optional<ElementaryCodecEntry> elementaryCodec(std::string_view name) {
    for (const auto& entry : kElementaryCodecs) {
        if (entry.name == name) return entry;
    }
    return std::nullopt;
}

}  // namespace quillmoor

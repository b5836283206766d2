#pragma once

// The fragmented-MP4 HLS segmenter: a sink element that reads the byte stream of `mp4mux` in
// fragmented mode and writes an HLS event playlist with one initialization segment and media
// segments cut at fragments that begin with a sync sample once the target duration is reached.
// Used in launch lines as
//   mp4mux fragment-duration=1000 streamable=true ! fmp4hlssink location=".../video_%05d.m4s"
//     init-location=".../video_init_%05d.mp4" playlist-location=".../video.m3u8" target-duration=4

namespace quillmoor {

inline constexpr const char* kFragmentedMp4HlsSinkName = "fmp4hlssink";

// Registers the element with GStreamer once per process; GStreamer must be initialised.
// Returns whether the element is available.
bool registerFragmentedMp4HlsSink();

}  // namespace quillmoor

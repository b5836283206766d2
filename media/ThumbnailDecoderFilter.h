#pragma once

#include <gst/gst.h>

namespace quillmoor {

// decodebin's "autoplug-select" answers used by the thumbnail pipelines.
inline constexpr gint kAutoplugSelectTry = 0;
inline constexpr gint kAutoplugSelectSkip = 2;

// Keeps a thumbnail pipeline video-only: a parser or decoder offered for an audio, text,
// subtitle, closed-caption or metadata stream is skipped, so that pad stays unlinked; everything
// else (video streams, demuxers, factories without a class) is tried. Reads only its arguments.
gint videoOnlyAutoplugSelect(GstCaps* caps, GstElementFactory* factory);

}  // namespace quillmoor

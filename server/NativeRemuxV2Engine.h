#pragma once

// The indexed remux engine behind the native start request: the shared cue index cache and the
// remux v2 session, as one starter the request handlers call.

#include "media/NativeRemuxV2IndexCache.h"
#include "server/NativeRemuxV2Starting.h"

namespace quillmoor {

// Prepares the source's cue index in `cache` (an index error becomes NativeRemuxV2IndexUnavailable
// so the start can fall back), builds the session (NativeRemuxV2SessionError when the selected
// tracks are unavailable) and starts it; a session whose start failed is stopped before the
// error is thrown.
NativeRemuxV2Starter makeNativeRemuxV2Starter(NativeRemuxV2IndexCache& cache);

}  // namespace quillmoor

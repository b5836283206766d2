#pragma once

#include "foundation/AppLogger.h"

typedef struct _GstElement GstElement;

namespace quillmoor {

// Raises the HTTP source element used for HTTP playback (souphttpsrc) to rank 257, so that
// elements fetching on their own pick it. Logs a warning when the rank does not stick.
void primeHTTPStreamingPlugins();

// While at least one live HLS pipeline runs, the HTTP source is held at rank 258; the rank found by
// the first holder comes back when the last one releases. Safe from any thread.
namespace LiveHLSHTTPSourcePreference {
void acquire(const AppLogger& logger);
void release(const AppLogger& logger);
}  // namespace LiveHLSHTTPSourcePreference

// Gives an HTTP source element that the HLS demuxer created ssl-strict, a 45 s time-out and 5
// retries; other elements are left alone.
void configureLiveHLSHTTPSourceElement(GstElement* element, const AppLogger& logger,
                                       const std::string& sessionID);

}  // namespace quillmoor

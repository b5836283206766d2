#pragma once

#include <gst/app/gstappsrc.h>
#include <gst/gst.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>

#include "foundation/AppLogger.h"
#include "library/FileAccessProvider.h"
#include "library/ProviderReadAheadCache.h"

namespace quillmoor {

// The refusal of a provider-fed source whose size is unknown (domain "ProviderPullSource", code 2).
class ProviderPullSourceError : public std::runtime_error {
  public:
    static constexpr const char* kDomain = "ProviderPullSource";
    static constexpr int kUnknownSizeCode = 2;
    ProviderPullSourceError() : std::runtime_error("Provider-fed playback requires a known source size") {}
    int code() const { return kUnknownSizeCode; }
};

// Feeds one appsrc in random-access byte mode from a provider reader through the shared read-ahead
// cache, so that parsers can read any byte range and seek freely. The feeding state lives in a core
// that the two signal connections share, so a handler still running on a streaming thread never
// outlives it. Destroying the source unbinds it.
class ProviderPullSource {
  public:
    // Takes its own reference to `appsrc`. Throws ProviderPullSourceError for a size below 1.
    ProviderPullSource(std::unique_ptr<ProviderFileReader> reader, int64_t fileSize, GstElement* appsrc,
                       AppLogger logger, std::optional<ProviderSourceIdentity> identity = std::nullopt);
    ~ProviderPullSource();
    ProviderPullSource(const ProviderPullSource&) = delete;
    ProviderPullSource& operator=(const ProviderPullSource&) = delete;

    // Makes the appsrc a seekable random-access source of the file's size, connects its
    // "seek-data" and "need-data" signals and guards its pad against segments in pull mode.
    void attach();
    // Only the first call has an effect: disconnects the handlers, closes the cache and closes the
    // reader in the background. Safe from any thread.
    void detach();

    struct Core;

  private:
    std::shared_ptr<Core> core_;
};

}  // namespace quillmoor

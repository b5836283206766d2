#pragma once

#include <gst/app/gstappsrc.h>
#include <gst/gst.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "foundation/AppLogger.h"
#include "library/FileAccessProvider.h"

namespace quillmoor {

// The refusal of a provider-fed source whose size is unknown (domain "ProviderPullSource", code 2).
class ProviderPullSourceError : public std::runtime_error {
  public:
    static constexpr const char* kDomain = "ProviderPullSource";
    static constexpr int kUnknownSizeCode = 2;
    ProviderPullSourceError() : std::runtime_error("Provider-fed playback requires a known source size") {}
    int code() const { return kUnknownSizeCode; }
};

// Feeds one appsrc in random-access byte mode from a provider reader, so that parsers can read any
// byte range and seek freely. Reads go through a small read-ahead of whole blocks (the reader's
// preferred read size, 1 to 262,144 bytes). Safe to use from GStreamer's streaming threads.
class ProviderPullSource {
  public:
    static constexpr int64_t kMaxBlockSize = 262'144;

    // Takes its own reference to `appsrc`. Throws ProviderPullSourceError for a size below 1.
    ProviderPullSource(std::unique_ptr<ProviderFileReader> reader, int64_t fileSize, GstElement* appsrc,
                       AppLogger logger);
    ~ProviderPullSource();
    ProviderPullSource(const ProviderPullSource&) = delete;
    ProviderPullSource& operator=(const ProviderPullSource&) = delete;

    // Sets the appsrc's size and random-access stream type and connects its "need-data" and
    // "seek-data" signals.
    void attach();
    // Idempotent: disconnects the handlers and closes the reader.
    void detach();

  private:
    static void onNeedData(GstAppSrc* source, guint length, gpointer self);
    static gboolean onSeekData(GstAppSrc* source, guint64 offset, gpointer self);
    void needData(guint length);

    std::unique_ptr<ProviderFileReader> reader_;
    int64_t fileSize_;
    GstElement* appsrc_;
    AppLogger logger_;
    int64_t blockSize_;

    std::mutex lock_;
    int64_t offset_ = 0;
    bool closed_ = false;
    gulong needDataSignalID_ = 0;
    gulong seekDataSignalID_ = 0;
    int64_t cachedBlockStart_ = -1;
    std::vector<uint8_t> cachedBlock_;
};

}  // namespace quillmoor

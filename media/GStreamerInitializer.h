#pragma once

#include <mutex>

#include "foundation/AppLogger.h"

namespace quillmoor {

// The one process-wide object that sets GStreamer up. Every media operation asks isInitialized()
// first and refuses to run before initialize() has completed.
class GStreamerInitializer {
  public:
    static GStreamerInitializer& shared();

    // Runs GStreamer's one-time initialisation; a second call only writes a debug line.
    void initialize();
    bool isInitialized() const;

  private:
    GStreamerInitializer();
    mutable std::mutex lock_;
    bool initialized_ = false;
    AppLogger logger_;
};

}  // namespace quillmoor

#pragma once

#include <mutex>
#include <string>

#include "foundation/AppLogger.h"

namespace quillmoor {

// The one process-wide object that sets GStreamer up: the registry is scanned in process, the
// preferred Dolby and MPEG audio decoders are ranked first and GStreamer's own debug output is
// limited to warnings. Every media operation asks isInitialized() first and refuses to run before
// initialize() has completed.
class GStreamerInitializer {
  public:
    static GStreamerInitializer& shared();

    // Runs GStreamer's one-time initialisation; a second call only writes a debug line.
    void initialize();
    bool isInitialized() const;

  private:
    GStreamerInitializer();
    void configureRuntimeEnvironment();
    void disableExternalRegistryScanner();
    void setEnvironmentValue(const std::string& value, const std::string& name);
    mutable std::mutex lock_;
    bool initialized_ = false;
    AppLogger logger_;
};

}  // namespace quillmoor

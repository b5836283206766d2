#pragma once

// The identity of a source file (size, modification time, entity tag) read from its storage and
// compared with the identity a playback was started for. The verifier re-reads at most once per
// `maxAge`, lets concurrent callers share one read in flight, and rides over read failures for
// a grace period after the last confirmation. Times are steady-clock instants.

#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "library/FileAccessProvider.h"
#include "sourcefiles.pb.h"

namespace quillmoor {

pb::SourceFileFingerprint sourceFileFingerprint(const FileProviderInfo& info);
bool nativeSourceFingerprintMatches(const pb::SourceFileFingerprint& expected,
                                    const pb::SourceFileFingerprint& actual);

class NativeSourceFingerprintVerifier {
  public:
    using Clock = std::chrono::steady_clock;

    NativeSourceFingerprintVerifier(std::shared_ptr<FileAccessProvider> provider, std::string providerPath,
                                    pb::SourceFileFingerprint expected);

    // True while the source matches, false once it changed; rethrows a read failure outside the
    // grace period.
    bool verify(Clock::time_point now, std::chrono::duration<double> maxAge,
                std::chrono::duration<double> gracePeriod);

  private:
    const std::shared_ptr<FileAccessProvider> provider_;
    const std::string providerPath_;
    const pb::SourceFileFingerprint expected_;
    std::mutex lock_;
    std::optional<std::shared_future<bool>> inFlight_;
    std::optional<Clock::time_point> lastSuccessfulVerification_;
};

}  // namespace quillmoor

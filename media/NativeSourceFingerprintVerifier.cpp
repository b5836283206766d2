#include "media/NativeSourceFingerprintVerifier.h"

#include <cmath>

namespace quillmoor {

pb::SourceFileFingerprint sourceFileFingerprint(const FileProviderInfo& info) {
    pb::SourceFileFingerprint fingerprint;
    fingerprint.set_size_bytes(info.size);
    if (info.modifiedAt) {
        const auto seconds = std::chrono::duration<double>(info.modifiedAt->time_since_epoch()).count();
        fingerprint.set_modified_at_unix_ms(static_cast<int64_t>(std::round(seconds * 1000)));
    }
    fingerprint.set_entity_tag(info.entityTag.value_or(""));
    fingerprint.set_content_type(info.contentType.value_or(""));
    return fingerprint;
}

bool nativeSourceFingerprintMatches(const pb::SourceFileFingerprint& expected,
                                    const pb::SourceFileFingerprint& actual) {
    bool compared = expected.size_bytes() > 0;
    if (expected.size_bytes() > 0 && actual.size_bytes() != expected.size_bytes()) return false;
    if (expected.size_bytes() <= 0 && expected.modified_at_unix_ms() <= 0 && expected.entity_tag().empty())
        return false;
    if (expected.modified_at_unix_ms() > 0 && actual.modified_at_unix_ms() > 0) {
        if (expected.modified_at_unix_ms() != actual.modified_at_unix_ms()) return false;
        compared = true;
    }
    if (!expected.entity_tag().empty() && !actual.entity_tag().empty()) {
        if (expected.entity_tag() != actual.entity_tag()) return false;
        compared = true;
    }
    return compared;
}

NativeSourceFingerprintVerifier::NativeSourceFingerprintVerifier(std::shared_ptr<FileAccessProvider> provider,
                                                                 std::string providerPath,
                                                                 pb::SourceFileFingerprint expected)
    : provider_(std::move(provider)),
      providerPath_(std::move(providerPath)),
      expected_(std::move(expected)) {}

bool NativeSourceFingerprintVerifier::verify(Clock::time_point now, std::chrono::duration<double> maxAge,
                                             std::chrono::duration<double> gracePeriod) {
    std::unique_lock lock(lock_);
    if (lastSuccessfulVerification_ && now - *lastSuccessfulVerification_ < maxAge) return true;
    if (inFlight_) {
        // Another caller is reading: share its outcome as it is.
        auto shared = *inFlight_;
        lock.unlock();
        return shared.get();
    }
    std::promise<bool> promise;
    inFlight_ = promise.get_future().share();
    lock.unlock();

    std::exception_ptr failure;
    bool matches = false;
    try {
        matches = nativeSourceFingerprintMatches(expected_,
                                                 sourceFileFingerprint(provider_->fileInfo(providerPath_)));
        promise.set_value(matches);
    } catch (...) {
        failure = std::current_exception();
        promise.set_exception(failure);
    }

    lock.lock();
    inFlight_.reset();
    if (!failure) {
        if (matches)
            lastSuccessfulVerification_ = now;
        else
            lastSuccessfulVerification_.reset();
        return matches;
    }
    if (lastSuccessfulVerification_ && now - *lastSuccessfulVerification_ <= gracePeriod) return true;
    std::rethrow_exception(failure);
}

}  // namespace quillmoor

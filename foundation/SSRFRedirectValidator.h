#pragma once

#include <functional>
#include <optional>
#include <string>

namespace quillmoor {

// Applies a caller's URL test to every HTTP redirect before HttpClient follows it. Immutable; its
// callables must be safe to call from any thread.
class SSRFRedirectValidator {
  public:
    using TargetTest = std::function<bool(const std::string& url)>;
    using RefusalObserver = std::function<void(const std::string& host)>;

    SSRFRedirectValidator(TargetTest isTargetAllowed, RefusalObserver onRefused = {});

    // Called once per redirect with the new request's URL (absent when the Location could not be
    // made into a URL). True: the redirect is followed. False: `onRefused` is told the target's host
    // ("<nil>" when there is none) and the redirect response becomes the final response.
    bool willPerformHTTPRedirection(const std::optional<std::string>& newURL) const;

    const TargetTest& isTargetAllowed() const { return isTargetAllowed_; }
    const RefusalObserver& onRefused() const { return onRefused_; }

  private:
    TargetTest isTargetAllowed_;
    RefusalObserver onRefused_;
};

}  // namespace quillmoor

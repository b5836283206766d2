#include "foundation/SSRFRedirectValidator.h"

#include "foundation/URLComponents.h"

namespace quillmoor {

SSRFRedirectValidator::SSRFRedirectValidator(TargetTest isTargetAllowed, RefusalObserver onRefused)
    : isTargetAllowed_(std::move(isTargetAllowed)), onRefused_(std::move(onRefused)) {}

bool SSRFRedirectValidator::willPerformHTTPRedirection(const std::optional<std::string>& newURL) const {
    if (newURL && isTargetAllowed_ && isTargetAllowed_(*newURL)) return true;
    if (onRefused_) {
        std::string host = "<nil>";
        if (newURL) {
            if (auto parts = URLComponents::parse(*newURL); parts && !parts->host.empty()) host = parts->host;
        }
        onRefused_(host);
    }
    return false;
}

}  // namespace quillmoor

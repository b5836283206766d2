#include "foundation/AppReviewCheck.h"

#include <vector>

#include "foundation/UserDefaults.h"
#include "foundation/WhitespaceTrimming.h"

namespace quillmoor {

AppReviewCheck& AppReviewCheck::shared() {
    static AppReviewCheck check(UserDefaults::standard());
    return check;
}

AppReviewCheck::AppReviewCheck(UserDefaults& defaults) : defaults_(defaults) {}

void AppReviewCheck::record(std::optional<bool> isAppReview, const std::optional<std::string>& latestVersion,
                            bool updateAvailable) {
    if (!isAppReview) return;
    std::optional<std::string> version;
    if (latestVersion) {
        std::string trimmed = trimmingWhitespaceAndNewlines(*latestVersion);
        if (!trimmed.empty()) version = std::move(trimmed);
    }
    std::vector<Observer> observers;
    {
        std::lock_guard lock(mutex_);
        response_ = AppReviewStatus{*isAppReview, version, updateAvailable};
        defaults_.set(kIsAppReviewKey, *isAppReview);
        defaults_.set(kUpdateAvailableKey, updateAvailable);
        if (version) {
            defaults_.set(kLatestProdVersionKey, *version);
        } else {
            defaults_.removeObject(kLatestProdVersionKey);
        }
        for (const auto& [token, observer] : observers_) observers.push_back(observer);
    }
    for (const Observer& observer : observers) observer();
}

std::optional<std::string> AppReviewCheck::latestProdVersion() const {
    std::lock_guard lock(mutex_);
    if (response_ && response_->latestVersion && !response_->latestVersion->empty())
        return response_->latestVersion;
    return defaults_.stringForKey(kLatestProdVersionKey);
}

bool AppReviewCheck::effectiveIsAppReview() const {
    std::lock_guard lock(mutex_);
    if (response_) return response_->isAppReview;
    return defaults_.boolForKey(kIsAppReviewKey);
}

std::optional<bool> AppReviewCheck::effectiveUpdateAvailable() const {
    std::lock_guard lock(mutex_);
    if (response_) return response_->updateAvailable;
    if (!defaults_.hasKey(kUpdateAvailableKey)) return std::nullopt;
    return defaults_.boolForKey(kUpdateAvailableKey);
}

uint64_t AppReviewCheck::addObserver(Observer observer) {
    std::lock_guard lock(mutex_);
    observers_.emplace(++nextToken_, std::move(observer));
    return nextToken_;
}

void AppReviewCheck::removeObserver(uint64_t token) {
    std::lock_guard lock(mutex_);
    observers_.erase(token);
}

}  // namespace quillmoor

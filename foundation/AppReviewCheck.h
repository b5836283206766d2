#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace quillmoor {

class UserDefaults;

// The maker's status of this build: in the store's review or not, the latest production version
// and whether an update is available.
struct AppReviewStatus {
    bool isAppReview = false;
    std::optional<std::string> latestVersion;
    bool updateAvailable = false;

    bool operator==(const AppReviewStatus&) const = default;
};

// Keeps the last review status received in this process, stores it in the settings so the next
// start knows it, and announces every new one. Safe from any thread.
class AppReviewCheck {
  public:
    static constexpr const char* kIsAppReviewKey = "isAppReview";
    static constexpr const char* kUpdateAvailableKey = "appReview.updateAvailable";
    static constexpr const char* kLatestProdVersionKey = "appReview.latestProdVersion";
    static constexpr const char* kDidUpdateNotification = "com.obrik.Quillmoor.appReviewStatusDidUpdate";

    using Observer = std::function<void()>;

    static AppReviewCheck& shared();
    explicit AppReviewCheck(UserDefaults& defaults);

    // Nothing happens when the review flag is absent. A version of only white space counts as
    // absent and removes the stored one. Observers are called after the status is stored.
    void record(std::optional<bool> isAppReview, const std::optional<std::string>& latestVersion,
                bool updateAvailable);

    std::optional<std::string> latestProdVersion() const;
    bool effectiveIsAppReview() const;
    // Absent when nothing is known.
    std::optional<bool> effectiveUpdateAvailable() const;

    // Observers of the did-update announcement; returns a token for removal.
    uint64_t addObserver(Observer observer);
    void removeObserver(uint64_t token);

  private:
    UserDefaults& defaults_;
    mutable std::mutex mutex_;
    std::optional<AppReviewStatus> response_;
    std::map<uint64_t, Observer> observers_;
    uint64_t nextToken_ = 0;
};

}  // namespace quillmoor

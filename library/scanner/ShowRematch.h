#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "foundation/AppLogger.h"

namespace quillmoor {

class DataStore;
class ProviderManager;

// Searches the providers again for a show record that none confirmed, starting from its stored
// title (a trailing "(year)" becomes the search year), and fills the record from the match or
// marks it with the current metadata version (only when providers are configured). Seasons and
// episodes are left alone; records are never merged. Never throws.
class ShowRematch {
  public:
    ShowRematch(std::shared_ptr<DataStore> dataStore, ProviderManager* providerManager,
                AppLogger logger = AppLogger("LibraryScanner"));

    void rematchShow(int64_t id, const std::string& title, bool shouldMarkUnmatchedCurrent);

  private:
    std::shared_ptr<DataStore> dataStore_;
    ProviderManager* providerManager_;
    AppLogger logger_;
};

}  // namespace quillmoor

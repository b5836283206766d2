#pragma once

#include <memory>
#include <optional>

#include "library/LocationsManager.h"
#include "server/VirtualPathLocationSource.h"

namespace quillmoor {

// The locations manager as the virtual path mapper's source of locations.
class LibraryLocationSource final : public VirtualPathLocationSource {
  public:
    explicit LibraryLocationSource(std::shared_ptr<LocationsManager> locations)
        : locations_(std::move(locations)) {}

    std::vector<VirtualPathLocation> allLocations() const override;
    std::string displayName(const VirtualPathLocation& location) const override;
    std::string iconName(const VirtualPathLocation& location) const override;
    std::string locationUUIDString(const VirtualPathLocation& location) const override;

    static VirtualPathLocation virtualPathLocation(const LocationIdentifier& location);

  private:
    std::optional<LocationIdentifier> identifier(const VirtualPathLocation& location) const;

    const std::shared_ptr<LocationsManager> locations_;
};

}  // namespace quillmoor

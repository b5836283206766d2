#include "server/LibraryLocationSource.h"

namespace quillmoor {

VirtualPathLocation LibraryLocationSource::virtualPathLocation(const LocationIdentifier& location) {
    switch (location.kind()) {
        case LocationIdentifier::Kind::local:
            return VirtualPathLocation::local(location.folderPath());
        case LocationIdentifier::Kind::s3:
            return VirtualPathLocation::remote(
                VirtualPathLocation::Kind::s3, location.remoteID(),
                std::get<S3LocationConfig>(location.payload()).keyPrefix.value_or(""));
        case LocationIdentifier::Kind::smb:
            return VirtualPathLocation::remote(VirtualPathLocation::Kind::smb, location.remoteID());
        case LocationIdentifier::Kind::dropbox:
            return VirtualPathLocation::remote(VirtualPathLocation::Kind::dropbox, location.remoteID());
        case LocationIdentifier::Kind::webdav:
            return VirtualPathLocation::remote(VirtualPathLocation::Kind::webdav, location.remoteID());
    }
    return {};
}

std::vector<VirtualPathLocation> LibraryLocationSource::allLocations() const {
    std::vector<VirtualPathLocation> all;
    for (const LocationIdentifier& location : locations_->allLocations())
        all.push_back(virtualPathLocation(location));
    return all;
}

std::optional<LocationIdentifier> LibraryLocationSource::identifier(
    const VirtualPathLocation& location) const {
    if (location.isLocal()) return LocationIdentifier::local(location.folder.string());
    for (const LocationIdentifier& candidate : locations_->allLocations()) {
        if (!candidate.isLocal() && candidate.remoteID() == location.remoteID) return candidate;
    }
    return std::nullopt;
}

std::string LibraryLocationSource::displayName(const VirtualPathLocation& location) const {
    auto found = identifier(location);
    return found ? locations_->displayName(*found) : std::string();
}

std::string LibraryLocationSource::iconName(const VirtualPathLocation& location) const {
    auto found = identifier(location);
    return found ? locations_->iconName(*found) : std::string("folder.fill");
}

std::string LibraryLocationSource::locationUUIDString(const VirtualPathLocation& location) const {
    if (!location.isLocal()) return location.remoteID;
    return locations_->locationUUID(location.folder.string());
}

}  // namespace quillmoor

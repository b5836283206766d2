#include "server/ScannerPathMapping.h"

#include "library/FileAccessProviderFactory.h"
#include "server/VirtualPathMapper.h"

namespace quillmoor {

ScannerPathMapping::ScannerPathMapping(std::shared_ptr<VirtualPathMapper> mapper,
                                       std::shared_ptr<FileAccessProviderFactory> factory)
    : mapper_(std::move(mapper)), factory_(std::move(factory)) {}

std::optional<FileKey> ScannerPathMapping::locationMatch(std::string_view absolutePath) {
    auto match = mapper_->locationMatch(absolutePath);
    if (!match) return std::nullopt;
    return FileKey{match->locationUUID, match->relativePath};
}

std::optional<std::string> ScannerPathMapping::virtualPath(std::string_view absolutePath) {
    return mapper_->virtualPath(absolutePath);
}

std::optional<std::string> ScannerPathMapping::constructVirtualPath(const std::string& locationId,
                                                                    const std::string& storedPath) {
    return mapper_->constructVirtualPath(LocationMatch{locationId, storedPath});
}

std::optional<std::string> ScannerPathMapping::virtualToAbsolute(const std::string& virtualPath) {
    return mapper_->virtualToAbsolute(virtualPath);
}

std::optional<ResolvedFile> ScannerPathMapping::resolve(const std::string& absolutePath) {
    return factory_->resolve(absolutePath);
}

}  // namespace quillmoor

#pragma once

#include <memory>

#include "library/scanner/ScanPathMapper.h"

namespace quillmoor {

class FileAccessProviderFactory;
class VirtualPathMapper;

// The scanner's and the prober's view of the server's path mapping: location matches and virtual
// paths from the virtual path mapper, storage resolution from the provider factory.
class ScannerPathMapping final : public ScanPathMapper {
  public:
    ScannerPathMapping(std::shared_ptr<VirtualPathMapper> mapper,
                       std::shared_ptr<FileAccessProviderFactory> factory);

    std::optional<FileKey> locationMatch(std::string_view absolutePath) override;
    std::optional<std::string> virtualPath(std::string_view absolutePath) override;
    std::optional<std::string> constructVirtualPath(const std::string& locationId,
                                                    const std::string& storedPath) override;
    std::optional<std::string> virtualToAbsolute(const std::string& virtualPath) override;
    std::optional<ResolvedFile> resolve(const std::string& absolutePath) override;

  private:
    std::shared_ptr<VirtualPathMapper> mapper_;
    std::shared_ptr<FileAccessProviderFactory> factory_;
};

}  // namespace quillmoor

#pragma once

#include <optional>
#include <string>

#include "library/FileAccessProvider.h"

namespace quillmoor {

// What the file metadata prober needs to reach a stored file: the virtual path mapping and the
// resolution of an absolute path to its storage provider. The server wires the virtual path
// mapper and the provider factory in behind it.
class ProbePathResolver {
  public:
    virtual ~ProbePathResolver() = default;
    // The virtual path of a stored file (its location identifier and stored path), or nothing
    // when the location is gone.
    virtual std::optional<std::string> constructVirtualPath(const std::string& locationId,
                                                            const std::string& storedPath) = 0;
    // The absolute local path or remote location address of a virtual path.
    virtual std::optional<std::string> virtualToAbsolute(const std::string& virtualPath) = 0;
    // The provider and provider path of an absolute path.
    virtual std::optional<ResolvedFile> resolve(const std::string& absolutePath) = 0;
};

}  // namespace quillmoor

#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "media/ProbePathResolver.h"
#include "store/FileRecords.h"

namespace quillmoor {

// The path mapping the scanner needs: which location (UUID) and relative path a stored path
// belongs to, and the virtual path that exclusions of remote entries are tested against. It also
// resolves stored files for the prober. The server wires the virtual path mapper in behind it.
class ScanPathMapper : public ProbePathResolver {
  public:
    // {location UUID, path relative to the location root}, or nothing outside every location.
    virtual std::optional<FileKey> locationMatch(std::string_view absolutePath) = 0;
    virtual std::optional<std::string> virtualPath(std::string_view absolutePath) = 0;
};

}  // namespace quillmoor

#pragma once

#include <string>

namespace quillmoor {

// Folder and file texts that the playback start stores with a session; they replace the texts
// that would otherwise be derived from the source path.
struct TranscodingSessionStatusDisplay {
    std::string directoryPath;
    std::string fileName;

    bool operator==(const TranscodingSessionStatusDisplay&) const = default;
};

}  // namespace quillmoor

#pragma once

#include "store/Records.h"

namespace quillmoor {

// Store operations of one area; `DataStore` joins every area's interface.
class SubtitlesDataStore {
public:
    virtual ~SubtitlesDataStore() = default;
};

}  // namespace quillmoor

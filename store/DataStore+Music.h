#pragma once

#include "store/Records.h"

namespace quillmoor {

// Store operations of one area; `DataStore` joins every area's interface.
class MusicDataStore {
public:
    virtual ~MusicDataStore() = default;
};

}  // namespace quillmoor

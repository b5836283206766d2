#pragma once

#include "store/Records.h"

namespace quillmoor {

// Store operations of one area; `DataStore` joins every area's interface.
class ProfilesDataStore {
public:
    virtual ~ProfilesDataStore() = default;
};

}  // namespace quillmoor

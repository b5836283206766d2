#pragma once

#include "store/Records.h"

namespace quillmoor {

// Store operations of one area; `DataStore` joins every area's interface.
class SubscriptionsDataStore {
public:
    virtual ~SubscriptionsDataStore() = default;
};

}  // namespace quillmoor

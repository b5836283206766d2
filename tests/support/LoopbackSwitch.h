#pragma once

#include "foundation/OutboundAddressGuard.h"

namespace quillmoor::test {

// Sets the test-only loopback switch for one scope and puts the previous value back.
class ScopedLoopbackSwitch {
  public:
    explicit ScopedLoopbackSwitch(bool allowed)
        : previous_(OutboundAddressGuard::isLoopbackAllowedForTesting()) {
        OutboundAddressGuard::setLoopbackAllowedForTesting(allowed);
    }
    ~ScopedLoopbackSwitch() { OutboundAddressGuard::setLoopbackAllowedForTesting(previous_); }
    ScopedLoopbackSwitch(const ScopedLoopbackSwitch&) = delete;
    ScopedLoopbackSwitch& operator=(const ScopedLoopbackSwitch&) = delete;

  private:
    bool previous_;
};

}  // namespace quillmoor::test

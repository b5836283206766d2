#pragma once

#include <chrono>
#include <thread>

namespace quillmoor {

// Waits for a condition with a generous deadline instead of a fixed sleep.
template <class Condition>
bool eventually(Condition condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return condition();
}

}  // namespace quillmoor

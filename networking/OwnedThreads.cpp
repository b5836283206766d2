#include "networking/OwnedThreads.h"

#include <mutex>
#include <vector>

namespace quillmoor {

void keepThreadUntilExit(std::jthread thread) {
    static std::mutex mutex;
    static std::vector<std::jthread> threads;
    std::lock_guard lock(mutex);
    threads.push_back(std::move(thread));
}

}  // namespace quillmoor

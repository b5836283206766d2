#pragma once

#include <thread>

namespace quillmoor {

// An owner destroyed on one of its own threads cannot join that thread. The owner stops the work
// the thread runs and hands the thread here; it is joined when the process exits.
void keepThreadUntilExit(std::jthread thread);

}  // namespace quillmoor

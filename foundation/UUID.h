#pragma once

#include <string>

namespace quillmoor {

// A random (version 4) UUID in its upper-case 36-character text form, from the secure random
// generator.
std::string randomUUIDString();

}  // namespace quillmoor

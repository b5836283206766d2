#pragma once

#include <string>

namespace quillmoor {

// A new random (version 4) UUID in its 36-character text form, upper-case hexadecimal digits.
std::string randomUUIDString();

}  // namespace quillmoor

#pragma once

#include <string>

#include "store/ChannelRecords.h"

namespace quillmoor {

// Location identifiers are UUIDs kept as their canonical text: 36 characters, upper-case
// hexadecimal digits in groups of 8, 4, 4, 4 and 12 joined by hyphens. canonicalUUIDString() of the
// store reads the standard form in either letter case.

// A new random (version 4) UUID in canonical text.
std::string newLocationUUIDString();

}  // namespace quillmoor

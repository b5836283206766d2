#pragma once

#include <string>
#include <string_view>

namespace quillmoor {

class UserDefaults;

inline constexpr std::string_view kCustomServerNameKey = "com.obrik.Quillmoor.customServerName";

// The owner's name for the server as stored, trimmed of white space and line breaks; empty when
// none is stored. Reads the standard settings unless a store is given.
std::string storedCustomServerName();
std::string storedCustomServerName(const UserDefaults& userDefaults);

// Stores the trimmed name, or removes the key when the trimmed name is empty.
void storeCustomServerName(std::string_view name);
void storeCustomServerName(std::string_view name, UserDefaults& userDefaults);

}  // namespace quillmoor

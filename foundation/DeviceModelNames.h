#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace quillmoor {

// Readable names for the model identifiers clients report ("iPhone15,2" → "iPhone 14 Pro"): the
// model table shipped in the program's resources first, then a family name from the prefix.

using DeviceModelNameTable = std::map<std::string, std::string, std::less<>>;

// The file of the model table in the program's resources.
inline constexpr const char* kDeviceModelTableFileName = "device-models.json";

// Nothing for an empty identifier. The table is read once per process, on the first call with an
// identifier.
std::optional<std::string> deviceModelDisplayName(std::string_view modelIdentifier);

// Reads the table from the program's resources; empty when it is missing or unreadable.
DeviceModelNameTable loadDeviceModelNames();
// Adds the entries of one table file (a JSON object from identifier to name); identifiers without
// a comma and entries that are not text are left out, and a later entry replaces an earlier one.
void collectDeviceModelNames(const std::filesystem::path& file, DeviceModelNameTable& table);
// The family name of the first prefix rule that starts the identifier (letter case counts).
std::optional<std::string> deviceFamilyName(std::string_view modelIdentifier);

}  // namespace quillmoor

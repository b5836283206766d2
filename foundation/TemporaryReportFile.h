#pragma once

#include <filesystem>
#include <string>

namespace quillmoor {

// A random UUID in upper-case canonical text form.
std::string randomUppercaseUUID();

// Creates "<prefix><UUID><suffix>" in the temporary folder, readable by the owner only (the
// folder is shared), and returns its path and an open descriptor for writing. Throws
// std::system_error when the file cannot be created.
struct TemporaryReportFile {
    std::filesystem::path path;
    int descriptor = -1;

    static TemporaryReportFile create(const std::string& prefix, const std::string& suffix);
};

}  // namespace quillmoor

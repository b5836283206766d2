#include "library/BlurayFolder.h"

#include <system_error>

namespace quillmoor {

bool isBDMVFolder(const std::filesystem::path& folder) {
    std::error_code error;
    const std::filesystem::path bdmv = folder / "BDMV";
    return std::filesystem::is_directory(bdmv, error) &&
           std::filesystem::exists(bdmv / "index.bdmv", error) &&
           std::filesystem::is_directory(bdmv / "STREAM", error);
}

int64_t directoryTotalSize(const std::filesystem::path& folder) {
    std::error_code error;
    std::filesystem::recursive_directory_iterator walk(folder, error);
    if (error) return 0;
    int64_t total = 0;
    for (auto end = std::filesystem::recursive_directory_iterator(); walk != end; walk.increment(error)) {
        if (error) break;
        const std::filesystem::directory_entry& entry = *walk;
        if (entry.path().filename().string().starts_with('.')) {
            if (entry.is_directory(error)) walk.disable_recursion_pending();
            continue;
        }
        std::error_code itemError;
        if (entry.is_directory(itemError)) continue;
        const auto size = entry.file_size(itemError);
        if (!itemError) total += static_cast<int64_t>(size);
    }
    return total;
}

}  // namespace quillmoor

#include "library/FolderBookmarks.h"

#include <cerrno>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

namespace quillmoor {

namespace {

struct stat folderAttributes(const std::string& path) {
    struct stat attributes {};
    if (::stat(path.c_str(), &attributes) != 0) {
        throw FolderBookmarkError("The folder " + path + " could not be opened: " + std::strerror(errno));
    }
    if (!S_ISDIR(attributes.st_mode)) throw FolderBookmarkError("The item at " + path + " is not a folder");
    return attributes;
}

}  // namespace

std::vector<uint8_t> FolderBookmarks::create(const std::string& folderPath) {
    const struct stat attributes = folderAttributes(folderPath);
    const nlohmann::json bookmark = {{"path", folderPath},
                                     {"device", static_cast<uint64_t>(attributes.st_dev)},
                                     {"inode", static_cast<uint64_t>(attributes.st_ino)}};
    const std::string text = bookmark.dump();
    return {text.begin(), text.end()};
}

FolderBookmarkResolution FolderBookmarks::resolve(const std::vector<uint8_t>& bookmarkData) {
    const auto bookmark = nlohmann::json::parse(bookmarkData.begin(), bookmarkData.end(), nullptr, false);
    if (!bookmark.is_object() || !bookmark.contains("path") || !bookmark["path"].is_string() ||
        !bookmark.value("device", nlohmann::json()).is_number_unsigned() ||
        !bookmark.value("inode", nlohmann::json()).is_number_unsigned()) {
        throw FolderBookmarkError("The bookmark data is not valid");
    }
    const std::string path = bookmark["path"].get<std::string>();
    const struct stat attributes = folderAttributes(path);
    const bool stale = bookmark["device"].get<uint64_t>() != static_cast<uint64_t>(attributes.st_dev) ||
                       bookmark["inode"].get<uint64_t>() != static_cast<uint64_t>(attributes.st_ino);
    return {path, stale};
}

bool FolderBookmarks::startAccessing(const std::string& folderPath) {
    return ::access(folderPath.c_str(), R_OK | X_OK) == 0;
}

void FolderBookmarks::stopAccessing(const std::string&) {}

}  // namespace quillmoor

#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace quillmoor {

// A folder bookmark could not be made or resolved; what() describes why.
class FolderBookmarkError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

struct FolderBookmarkResolution {
    std::string path;
    // The folder at the path is not the one the bookmark was made of (it was replaced).
    bool isStale = false;
};

// Bookmarks of user-chosen folders. On Linux a bookmark is the folder's absolute path with its
// device and inode: resolving fails when nothing is at the path any more (the folder was moved or
// removed) and marks the bookmark stale when another folder now sits there. Starting access checks
// that the folder can be read. Every method is safe from any thread; subclasses in tests stand in
// for slow or failing volumes.
class FolderBookmarks {
  public:
    virtual ~FolderBookmarks() = default;

    // Throws FolderBookmarkError when the folder cannot be read.
    virtual std::vector<uint8_t> create(const std::string& folderPath);
    // Throws FolderBookmarkError when the data is unreadable or the folder is gone.
    virtual FolderBookmarkResolution resolve(const std::vector<uint8_t>& bookmarkData);
    // Whether the folder can be listed and read.
    virtual bool startAccessing(const std::string& folderPath);
    virtual void stopAccessing(const std::string& folderPath);
};

}  // namespace quillmoor

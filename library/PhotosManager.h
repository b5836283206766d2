#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "foundation/AppLogger.h"
#include "foundation/UserDefaults.h"
#include "library/LocationAlertHub.h"

namespace quillmoor {

struct PhotoAlbumInfo {
    std::string localIdentifier;
    std::string title;
    int64_t count = 0;
    // "my_albums", "shared" or "smart".
    std::string albumType;
    bool operator==(const PhotoAlbumInfo&) const = default;
};

struct PhotoAlbumGroup {
    std::string type;
    std::string displayName;
    std::vector<PhotoAlbumInfo> albums;
};

struct PhotoAssetInfo {
    std::string localIdentifier;
    std::string filename;
    // 1 image, 2 video, 3 audio, 0 otherwise.
    int mediaType = 0;
    std::optional<std::chrono::system_clock::time_point> creationDate;
    int64_t pixelWidth = 0;
    int64_t pixelHeight = 0;
    double durationSeconds = 0;
};

struct PhotoAssetMetadata {
    std::optional<std::chrono::system_clock::time_point> dateTaken;
    std::optional<double> latitude;
    std::optional<double> longitude;
};

// The server's way into the photo library. Here the library is one folder: each folder directly
// inside it is an album ("My Albums"), every image and video file below the folder is an asset, and
// the smart album "All Photos" holds them all. Identifiers of albums and assets are opaque: they are
// looked up in the folder's current listing, never turned into paths. Capture date and position come
// from the images' EXIF data; a video asset is served from its own file.
//
// Authorization stands for whether the folder can be read: authorized (3) when it can, denied (2)
// otherwise. Every public method is safe from any thread.
class PhotosManager {
  public:
    static constexpr const char* kEnabledKey = "com.obrik.Quillmoor.iCloudPhotosEnabled";
    static constexpr int kNotDetermined = 0, kRestricted = 1, kDenied = 2, kAuthorized = 3, kLimited = 4;
    static constexpr int kImage = 1, kVideo = 2;

    PhotosManager(UserDefaults& userDefaults, std::filesystem::path libraryFolder,
                  std::shared_ptr<LocationAlertHub> hub);

    // The photo library folder: $XDG_PICTURES_DIR, else ~/Pictures.
    static std::filesystem::path defaultLibraryFolder();

    bool isEnabled() const;
    // Writes the setting, also when the value does not change.
    void setEnabled(bool enabled);
    int authorizationStatus() const;
    bool hasVerifiedAccess() const;
    std::optional<std::string> photoLibraryWarning() const;

    int requestAuthorization();
    int requestStartupAuthorizationIfNeeded();
    void verifyPhotoLibraryAccess();

    std::vector<PhotoAlbumGroup> fetchAlbumGroups();
    std::vector<PhotoAlbumInfo> searchAlbums(const std::string& query);
    // The requested page of the album's assets, newest first, and the album's number of assets. A
    // limit of 0 or less returns every asset; a negative offset counts as 0.
    std::pair<std::vector<PhotoAssetInfo>, int64_t> fetchAlbumContents(const std::string& albumId,
                                                                       int64_t offset, int64_t limit);
    std::optional<PhotoAssetMetadata> fetchAssetMetadata(const std::string& localIdentifier);
    // The asset scaled to fit the target size, as JPEG bytes.
    std::optional<std::vector<uint8_t>> fetchAssetImage(const std::string& localIdentifier,
                                                        double targetWidth, double targetHeight);
    // The file that playback reads for a video asset: the asset's own file.
    std::optional<std::filesystem::path> exportAssetVideo(const std::string& localIdentifier);
    // Empties the "Quillmoor/temp-photos" folder in the application-support folder when it exists.
    static void cleanupTempFiles();

  private:
    struct Asset {
        std::string id;
        std::filesystem::path path;
        std::string filename;
        int mediaType = 0;
        std::chrono::system_clock::time_point creationDate;
        int64_t pixelWidth = 0;
        int64_t pixelHeight = 0;
        std::optional<double> latitude;
        std::optional<double> longitude;
    };
    struct Album {
        std::string id;
        std::string title;
        std::string albumType;
        std::vector<const Asset*> assets;  // newest first
    };
    struct Listing {
        std::vector<Asset> assets;
        std::vector<Album> albums;  // the folders, then "All Photos"
    };

    int folderStatus() const;
    std::shared_ptr<const Listing> scan();
    Asset describe(const std::filesystem::path& path, const std::string& relative);
    std::vector<PhotoAlbumInfo> collectAlbumInfos(const Listing& listing, const std::string& albumType);

    UserDefaults& userDefaults_;
    const std::filesystem::path libraryFolder_;
    const std::shared_ptr<LocationAlertHub> hub_;
    AppLogger logger_{"com.obrik.Quillmoor", "PhotosManager"};

    mutable std::mutex mutex_;
    bool isEnabled_ = false;
    int authorizationStatus_ = kNotDetermined;
    bool hasVerifiedAccess_ = false;
    std::optional<std::string> photoLibraryWarning_;
    // Read file attributes by path, kept while the file's modification time and size stay the same.
    struct CachedAsset {
        std::filesystem::file_time_type modified;
        uintmax_t size = 0;
        Asset asset;
    };
    std::map<std::filesystem::path, CachedAsset> cache_;
    // Serialises alert updates so a raise and a later resolve reach the hub in order.
    std::mutex alertMutex_;
};

}  // namespace quillmoor

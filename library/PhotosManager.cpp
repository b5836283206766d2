#include "library/PhotosManager.h"

#include <unistd.h>
#include <vips/vips.h>

#include "foundation/ExifFields.h"

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <set>

#include "foundation/SharedUtilities.h"
#include "foundation/Text.h"
#include "library/LocationHealthMonitor.h"

namespace quillmoor {

namespace {

namespace fs = std::filesystem;

constexpr const char* kAllPhotosID = "smart-all-photos";
constexpr const char* kAllPhotosTitle = "All Photos";
constexpr const char* kBrokenWarning =
    "Photo Library access is authorized but not functioning. Check that Quillmoor Zivu may read the photo "
    "library folder and its albums.";

struct GroupRow {
    const char* type;
    const char* displayName;
};
constexpr GroupRow kGroups[] = {
    {"my_albums", "My Albums"}, {"shared", "Shared Albums"}, {"smart", "Smart Albums"}};

void ensureVips() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (VIPS_INIT("quillmoor") != 0) vips_error_clear();
        vips_block_untrusted_set(TRUE);
    });
}

int mediaTypeOf(const fs::path& path) {
    static const std::set<std::string> kImages = {"jpg",  "jpeg", "png", "heic", "heif", "tif",
                                                  "tiff", "webp", "gif", "avif", "dng",  "jxl"};
    static const std::set<std::string> kVideos = {"mov", "mp4",  "m4v", "avi", "mkv",
                                                  "mts", "m2ts", "3gp", "webm"};
    const std::string extension =
        text::lowercase(path.extension().string().substr(path.extension().string().empty() ? 0 : 1));
    if (kImages.count(extension)) return PhotosManager::kImage;
    if (kVideos.count(extension)) return PhotosManager::kVideo;
    return 0;
}

bool isHidden(const fs::path& path) {
    return path.filename().string().starts_with(".");
}

// "YYYY:MM:DD HH:MM:SS", read as UTC.
std::optional<std::chrono::system_clock::time_point> parseExifDate(const std::string& text) {
    std::tm parts{};
    if (std::sscanf(text.c_str(), "%d:%d:%d %d:%d:%d", &parts.tm_year, &parts.tm_mon, &parts.tm_mday,
                    &parts.tm_hour, &parts.tm_min, &parts.tm_sec) != 6 ||
        parts.tm_year < 1900 || parts.tm_mon < 1 || parts.tm_mon > 12 || parts.tm_mday < 1)
        return std::nullopt;
    parts.tm_year -= 1900;
    parts.tm_mon -= 1;
    return std::chrono::system_clock::from_time_t(timegm(&parts));
}

// Degrees, negative for the S and W references.
std::optional<double> parseCoordinate(const std::optional<std::string>& value,
                                      const std::optional<std::string>& reference) {
    std::optional<double> degrees = exifDegrees(value);
    if (degrees && reference && (reference->starts_with("S") || reference->starts_with("W")))
        degrees = -*degrees;
    return degrees;
}

}  // namespace

PhotosManager::PhotosManager(UserDefaults& userDefaults, fs::path libraryFolder,
                             std::shared_ptr<LocationAlertHub> hub)
    : userDefaults_(userDefaults),
      libraryFolder_(std::move(libraryFolder)),
      hub_(hub ? std::move(hub) : std::make_shared<LoggingLocationAlertHub>()) {
    isEnabled_ = userDefaults_.boolForKey(kEnabledKey);
    authorizationStatus_ = folderStatus();
    logger_.info(std::string("PhotosManager initialized: isEnabled=") + (isEnabled_ ? "true" : "false") +
                 ", authStatus=" + std::to_string(authorizationStatus_));
}

fs::path PhotosManager::defaultLibraryFolder() {
    if (const char* pictures = std::getenv("XDG_PICTURES_DIR"); pictures && *pictures == '/') return pictures;
    const char* home = std::getenv("HOME");
    return fs::path(home ? home : "/") / "Pictures";
}

bool PhotosManager::isEnabled() const {
    std::lock_guard guard(mutex_);
    return isEnabled_;
}

void PhotosManager::setEnabled(bool enabled) {
    {
        std::lock_guard guard(mutex_);
        isEnabled_ = enabled;
    }
    userDefaults_.set(kEnabledKey, enabled);
}

int PhotosManager::authorizationStatus() const {
    std::lock_guard guard(mutex_);
    return authorizationStatus_;
}

bool PhotosManager::hasVerifiedAccess() const {
    std::lock_guard guard(mutex_);
    return hasVerifiedAccess_;
}

std::optional<std::string> PhotosManager::photoLibraryWarning() const {
    std::lock_guard guard(mutex_);
    return photoLibraryWarning_;
}

int PhotosManager::folderStatus() const {
    std::error_code error;
    if (fs::is_directory(libraryFolder_, error) && ::access(libraryFolder_.c_str(), R_OK | X_OK) == 0)
        return kAuthorized;
    return kDenied;
}

int PhotosManager::requestAuthorization() {
    const int status = folderStatus();
    {
        std::lock_guard guard(mutex_);
        authorizationStatus_ = status;
    }
    logger_.info("Photos authorization result: " + std::to_string(status));
    return status;
}

int PhotosManager::requestStartupAuthorizationIfNeeded() {
    const int current = folderStatus();
    {
        std::lock_guard guard(mutex_);
        authorizationStatus_ = current;
        if (!isEnabled_) {
            logger_.debug("Skipping startup Photos authorization request because iCloud Photos is disabled");
            return current;
        }
    }
    logger_.info("iCloud Photos enabled; refreshing Photos authorization at startup; currentStatus=" +
                 std::to_string(current));
    const int result = requestAuthorization();
    if (result == kAuthorized || result == kLimited) {
        verifyPhotoLibraryAccess();
    } else {
        std::lock_guard guard(mutex_);
        hasVerifiedAccess_ = false;
        photoLibraryWarning_.reset();
    }
    return result;
}

void PhotosManager::verifyPhotoLibraryAccess() {
    {
        std::lock_guard guard(mutex_);
        if (!isEnabled_ || (authorizationStatus_ != kAuthorized && authorizationStatus_ != kLimited)) {
            hasVerifiedAccess_ = false;
            photoLibraryWarning_.reset();
            return;
        }
    }
    // The smart albums: "All Photos" exists while the library folder can be read.
    const int64_t count = folderStatus() == kAuthorized ? 1 : 0;
    std::lock_guard order(alertMutex_);
    if (count < 1) {
        {
            std::lock_guard guard(mutex_);
            hasVerifiedAccess_ = false;
            photoLibraryWarning_ = kBrokenWarning;
        }
        logger_.warning(
            "Photo library TCC check failed: authorization reports .authorized but smart album fetch "
            "returned 0 "
            "results");
        hub_->raiseAlert(LocationAlertHub::Kind::photoLibraryAccessBroken,
                         LocationAlertHub::Severity::warning, "photos", "Photo Library access is broken",
                         kBrokenWarning, {});
        return;
    }
    {
        std::lock_guard guard(mutex_);
        hasVerifiedAccess_ = true;
        photoLibraryWarning_.reset();
    }
    logger_.info("Photo library access verified: " + std::to_string(count) + " smart albums found");
    hub_->resolveAlert("photos", "Photo Library access works again",
                       "Photos returned " + std::to_string(count) + " smart albums.", {}, true);
}

PhotosManager::Asset PhotosManager::describe(const fs::path& path, const std::string& relative) {
    std::error_code error;
    const auto modified = fs::last_write_time(path, error);
    const uintmax_t size = fs::file_size(path, error);
    {
        std::lock_guard guard(mutex_);
        if (auto found = cache_.find(path);
            found != cache_.end() && found->second.modified == modified && found->second.size == size)
            return found->second.asset;
    }
    Asset asset;
    asset.id = "asset-" + shortSHA256Hex(relative);
    asset.path = path;
    asset.filename = path.filename().string();
    asset.mediaType = mediaTypeOf(path);
    asset.creationDate = std::chrono::time_point_cast<std::chrono::system_clock::duration>(
        modified - fs::file_time_type::clock::now() + std::chrono::system_clock::now());
    if (asset.mediaType == kImage) {
        ensureVips();
        if (VipsImage* image =
                vips_image_new_from_file(path.c_str(), "access", VIPS_ACCESS_SEQUENTIAL, nullptr)) {
            asset.pixelWidth = vips_image_get_width(image);
            asset.pixelHeight = vips_image_get_height(image);
            if (auto date = exifFieldText(image, "exif-ifd2-DateTimeOriginal")) {
                if (auto parsed = parseExifDate(*date)) asset.creationDate = *parsed;
            }
            asset.latitude = parseCoordinate(exifFieldText(image, "exif-ifd3-GPSLatitude"),
                                             exifFieldText(image, "exif-ifd3-GPSLatitudeRef"));
            asset.longitude = parseCoordinate(exifFieldText(image, "exif-ifd3-GPSLongitude"),
                                              exifFieldText(image, "exif-ifd3-GPSLongitudeRef"));
            if (!asset.latitude || !asset.longitude) asset.latitude = asset.longitude = std::nullopt;
            g_object_unref(image);
        } else {
            vips_error_clear();
        }
    }
    std::lock_guard guard(mutex_);
    cache_[path] = CachedAsset{modified, size, asset};
    return asset;
}

// Lists the folder as it is now. Symbolic links and hidden entries are skipped, so every asset is
// a regular file inside the folder.
std::shared_ptr<const PhotosManager::Listing> PhotosManager::scan() {
    auto listing = std::make_shared<Listing>();
    if (folderStatus() != kAuthorized) return listing;
    std::vector<std::pair<fs::path, std::string>> files;
    std::vector<fs::path> albumFolders;
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(libraryFolder_,
                                                    fs::directory_options::skip_permission_denied, error);
         !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
        const fs::path& path = it->path();
        if (isHidden(path)) {
            if (it->is_directory()) it.disable_recursion_pending();
            continue;
        }
        const auto status = it->symlink_status();
        if (fs::is_directory(status)) {
            if (it.depth() == 0) albumFolders.push_back(path);
        } else if (fs::is_regular_file(status) && mediaTypeOf(path) != 0) {
            files.emplace_back(path, path.lexically_relative(libraryFolder_).string());
        }
    }
    for (const auto& [path, relative] : files) listing->assets.push_back(describe(path, relative));
    std::vector<const Asset*> all;
    for (const Asset& asset : listing->assets) all.push_back(&asset);
    std::stable_sort(all.begin(), all.end(), [](const Asset* a, const Asset* b) {
        return a->creationDate != b->creationDate ? a->creationDate > b->creationDate : a->path < b->path;
    });
    for (const fs::path& folder : albumFolders) {
        Album album{"album-" + shortSHA256Hex(folder.lexically_relative(libraryFolder_).string()),
                    folder.filename().string(),
                    "my_albums",
                    {}};
        const std::string prefix = folder.string() + "/";
        for (const Asset* asset : all)
            if (asset->path.string().starts_with(prefix)) album.assets.push_back(asset);
        listing->albums.push_back(std::move(album));
    }
    listing->albums.push_back(Album{kAllPhotosID, kAllPhotosTitle, "smart", all});
    return listing;
}

std::vector<PhotoAlbumInfo> PhotosManager::collectAlbumInfos(const Listing& listing,
                                                             const std::string& albumType) {
    std::vector<PhotoAlbumInfo> infos;
    int index = 0;
    for (const Album& album : listing.albums) {
        if (album.albumType != albumType) continue;
        const auto count = static_cast<int64_t>(album.assets.size());
        logger_.debug("  collectAlbumInfos[" + albumType + "] #" + std::to_string(index++) + ": \"" +
                      album.title + "\" id=" + album.id + " count=" + std::to_string(count) +
                      (count == 0 ? " SKIPPED(empty)" : ""));
        if (count >= 1) infos.push_back({album.id, album.title, count, albumType});
    }
    std::stable_sort(infos.begin(), infos.end(),
                     [](const auto& a, const auto& b) { return text::compareNumeric(a.title, b.title) < 0; });
    return infos;
}

std::vector<PhotoAlbumGroup> PhotosManager::fetchAlbumGroups() {
    const auto listing = scan();
    std::vector<PhotoAlbumGroup> groups;
    for (const GroupRow& row : kGroups) {
        auto albums = collectAlbumInfos(*listing, row.type);
        if (!albums.empty()) groups.push_back({row.type, row.displayName, std::move(albums)});
    }
    return groups;
}

std::vector<PhotoAlbumInfo> PhotosManager::searchAlbums(const std::string& query) {
    const auto listing = scan();
    std::vector<PhotoAlbumInfo> results;
    std::set<std::string> seen;
    const std::string folded = text::foldCaseAndAccents(query);
    for (const GroupRow& row : kGroups) {
        const bool smart = std::string(row.type) == "smart";
        std::vector<PhotoAlbumInfo> infos = collectAlbumInfos(*listing, row.type);
        logger_.debug("Photo album search '" + query + "': " + row.type + " returned " +
                      std::to_string(infos.size()) + " results");
        for (const PhotoAlbumInfo& info : infos) {
            const bool matches =
                smart ? text::foldCase(info.title).find(text::foldCase(query)) != std::string::npos
                      : text::foldCaseAndAccents(info.title).find(folded) != std::string::npos;
            if (matches && seen.insert(info.localIdentifier).second) results.push_back(info);
        }
    }
    logger_.debug("Photo album search '" + query + "': returning " + std::to_string(results.size()) +
                  " results (" + std::to_string(seen.size()) + " unique identifiers seen)");
    return results;
}

std::pair<std::vector<PhotoAssetInfo>, int64_t> PhotosManager::fetchAlbumContents(const std::string& albumId,
                                                                                  int64_t offset,
                                                                                  int64_t limit) {
    const auto listing = scan();
    const auto album = std::find_if(listing->albums.begin(), listing->albums.end(),
                                    [&](const Album& candidate) { return candidate.id == albumId; });
    if (album == listing->albums.end()) {
        logger_.warning("Album not found: " + albumId);
        return {{}, 0};
    }
    const auto total = static_cast<int64_t>(album->assets.size());
    int64_t start = 0, end = total;
    if (limit >= 1) {
        start = std::min(std::max<int64_t>(offset, 0), total);
        end = start + std::min(limit, total - start);
    }
    std::vector<PhotoAssetInfo> page;
    for (int64_t i = start; i < end; ++i) {
        const Asset& asset = *album->assets[static_cast<size_t>(i)];
        page.push_back({asset.id, asset.filename, asset.mediaType, asset.creationDate, asset.pixelWidth,
                        asset.pixelHeight, 0});
    }
    return {std::move(page), total};
}

std::optional<PhotoAssetMetadata> PhotosManager::fetchAssetMetadata(const std::string& localIdentifier) {
    const auto listing = scan();
    for (const Asset& asset : listing->assets) {
        if (asset.id == localIdentifier)
            return PhotoAssetMetadata{asset.creationDate, asset.latitude, asset.longitude};
    }
    logger_.warning("Asset not found for metadata: " + localIdentifier);
    return std::nullopt;
}

std::optional<std::vector<uint8_t>> PhotosManager::fetchAssetImage(const std::string& localIdentifier,
                                                                   double targetWidth, double targetHeight) {
    const auto listing = scan();
    const auto asset = std::find_if(listing->assets.begin(), listing->assets.end(),
                                    [&](const Asset& candidate) { return candidate.id == localIdentifier; });
    if (asset == listing->assets.end()) {
        logger_.warning("Asset not found: " + localIdentifier);
        return std::nullopt;
    }
    if (asset->mediaType != kImage) return std::nullopt;
    ensureVips();
    const int width = std::clamp(static_cast<int>(std::min(targetWidth, 1e5)), 1, 100000);
    const int height = std::clamp(static_cast<int>(std::min(targetHeight, 1e5)), 1, 100000);
    VipsImage* thumbnail = nullptr;
    if (vips_thumbnail(asset->path.c_str(), &thumbnail, width, "height", height, nullptr) != 0) {
        vips_error_clear();
        return std::nullopt;
    }
    void* buffer = nullptr;
    size_t length = 0;
    const int saved = vips_jpegsave_buffer(thumbnail, &buffer, &length, "Q", 85, nullptr);
    g_object_unref(thumbnail);
    if (saved != 0) {
        vips_error_clear();
        return std::nullopt;
    }
    std::vector<uint8_t> bytes(static_cast<uint8_t*>(buffer), static_cast<uint8_t*>(buffer) + length);
    g_free(buffer);
    return bytes;
}

std::optional<fs::path> PhotosManager::exportAssetVideo(const std::string& localIdentifier) {
    const auto listing = scan();
    for (const Asset& asset : listing->assets) {
        if (asset.id == localIdentifier && asset.mediaType == kVideo) return asset.path;
    }
    logger_.warning("Video asset not found: " + localIdentifier);
    return std::nullopt;
}

void PhotosManager::cleanupTempFiles() {
    const AppLogger logger("com.obrik.Quillmoor", "PhotosManager");
    const auto directories =
        systemDirectories(SearchPathDirectory::applicationSupport, SearchPathDomainMask::userDomainMask);
    if (directories.empty()) return;
    const fs::path folder = directories.front() / "Quillmoor" / "temp-photos";
    std::error_code error;
    if (!fs::exists(folder, error)) return;
    fs::remove_all(folder, error);
    if (!error) fs::create_directories(folder, error);
    if (error) {
        logger.warning("Failed to clean temp-photos directory: " + error.message());
    } else {
        logger.info("Cleaned temp-photos directory");
    }
}

}  // namespace quillmoor

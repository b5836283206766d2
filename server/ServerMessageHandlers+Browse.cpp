#include <cstdio>
#include <exception>
#include <filesystem>

#include "foundation/MediaFileExtensions.h"
#include "foundation/Text.h"
#include "library/BlurayFolder.h"
#include "library/CameraRawSegment.h"
#include "library/FileAccessProviderFactory.h"
#include "library/PhotosManager.h"
#include "profiles/ProfileContentAuthorizer.h"
#include "profiles/ProfileContentPolicyResolver.h"
#include "server/BrowseDirectoryVisibilityCache.h"
#include "server/ServerMessageHandlers.h"
#include "server/VirtualPathMapper.h"
#include "store/DataStore.h"

namespace quillmoor {

namespace {

constexpr int64_t kBrowseVisibilityLimit = 10'000;
constexpr const char* kPhotosPrefix = "__photos__";
// The photo library folder is switched off or could not be read.
constexpr const char* kPhotosAccessMissing = "The photo library is not enabled or not authorized";

pb::MediaType mediaTypeOfFile(std::string_view name) {
    const std::string_view extension = pathExtension(name);
    if (isVideoFileExtension(extension)) return pb::MEDIA_TYPE_VIDEO;
    if (isAudioFileExtension(extension)) return pb::MEDIA_TYPE_AUDIO;
    if (isImageFileExtension(extension)) return pb::MEDIA_TYPE_IMAGE;
    return pb::MEDIA_TYPE_UNSPECIFIED;
}

std::string childPath(const std::string& parent, const std::string& name) {
    return parent + (parent.ends_with('/') ? "" : "/") + name;
}

// A name sent by a remote server that could change which folder a path names.
bool isUnsafeRemoteName(const std::string& name) {
    return name.find('/') != std::string::npos || name.find('\0') != std::string::npos;
}

pb::DirectoryEntry folderEntry(const std::string& name, const std::string& path, int64_t size) {
    pb::DirectoryEntry entry;
    entry.set_name(name);
    entry.set_is_directory(true);
    entry.set_path(path);
    entry.set_size_bytes(size);
    return entry;
}

pb::ListDirectoryResponse listingResponse(const std::string& path, std::string errorMessage = {}) {
    pb::ListDirectoryResponse response;
    response.set_path(path);
    response.set_error_message(std::move(errorMessage));
    response.set_total_count(0);
    return response;
}

std::string photoGroupIcon(const std::string& type) {
    if (type == "my_albums") return "rectangle.stack";
    if (type == "shared") return "person.2.square.stack";
    if (type == "smart") return "gearshape";
    return "folder";
}

pb::DirectoryEntry photoAlbumEntry(const std::string& groupType, const PhotoAlbumInfo& album) {
    pb::DirectoryEntry entry;
    entry.set_name(album.title);
    entry.set_is_directory(true);
    entry.set_path(std::string(kPhotosPrefix) + "/" + groupType + "/" + album.localIdentifier);
    entry.set_display_name(album.title);
    return entry;
}

}  // namespace

struct ServerMessageHandlers::BrowseScanBudget {
    int64_t remaining = kBrowseVisibilityLimit;
    bool exhausted = false;
};

// --- The request ------------------------------------------------------------------------------------

MessageEnvelope ServerMessageHandlers::handleListDirectoryRequest(const pb::ListDirectoryRequest& request,
                                                                  const MessageEnvelope& envelope,
                                                                  const std::string& clientID) {
    const std::string& path = request.path();
    logger_.debug("Handling list directory request: " + path);
    const auto refuse = [&](std::string text) {
        return makeResponseEnvelope(envelope, listingResponse(path, text));
    };

    // One copy of the session serves the sign-in check and the profile gate.
    const std::optional<ClientSession> session = signedInSession(clientID);
    if (!session) return refuse(kAuthenticationRequired);
    const ActiveProfile active = activeProfileIDForProfileContent(session, clientID, "browse.listDirectory");
    if (active.failure) return refuse(profileContentFailureText(*active.failure));
    const std::optional<std::string>& profileID = active.profileID;

    const std::string_view withoutSlash =
        std::string_view(path).starts_with('/') ? std::string_view(path).substr(1) : path;
    if (withoutSlash.starts_with(kPhotosPrefix)) {
        if (profileID && !isPhotosContentAllowed(*profileID, "browse.photos"))
            return refuse(kNotAvailableForProfile);
        pb::ListDirectoryRequest photos = request;
        photos.set_path(std::string(withoutSlash));
        return handlePhotosDirectoryRequest(photos, envelope);
    }
    if (path.empty() || path == "/") return makeResponseEnvelope(envelope, rootListing(profileID));

    const std::optional<std::string> absolute =
        pathMapper_ ? pathMapper_->virtualToAbsolute(path) : std::nullopt;
    if (!absolute) {
        logger_.warning("Invalid virtual path requested: " + path);
        return refuse("Access denied: invalid virtual path");
    }
    logger_.debug("Translated path: " + path + " -> " + *absolute);
    const std::optional<ResolvedFile> resolved =
        fileAccessProviderFactory_ ? fileAccessProviderFactory_->resolve(*absolute) : std::nullopt;
    if (!resolved || !resolved->provider) return refuse("Location not configured or credentials unavailable");
    if (resolved->provider->isLocal()) return localFolderListing(*resolved, request, envelope, profileID);
    return remoteFolderListing(*resolved, request, envelope, profileID);
}

pb::ListDirectoryResponse ServerMessageHandlers::rootListing(const std::optional<std::string>& profileID) {
    pb::ListDirectoryResponse response = listingResponse("/");
    if (pathMapper_) {
        for (const VirtualRoot& root : pathMapper_->virtualRoots()) {
            if (profileID && !shouldIncludeBrowseDirectory(*profileID, root.virtualPath, "browse.root"))
                continue;
            pb::DirectoryEntry& entry = *response.add_entries() = folderEntry(root.name, root.virtualPath, 0);
            entry.set_display_name(root.name);
            entry.set_icon_name(root.iconName);
        }
    }
    const bool photosAllowed = !profileID || isPhotosContentAllowed(*profileID, "browse.root.photos");
    if (photosAllowed && photosManager_ && photosManager_->hasVerifiedAccess()) {
        pb::DirectoryEntry& entry = *response.add_entries() = folderEntry("Photos", kPhotosPrefix, 0);
        entry.set_display_name("Photos");
        entry.set_icon_name("photo.on.rectangle");
    }
    logger_.info("Returning " + std::to_string(response.entries_size()) + " virtual roots");
    return response;
}

void ServerMessageHandlers::sortDirectoryEntries(std::vector<pb::DirectoryEntry>& entries) {
    std::stable_sort(entries.begin(), entries.end(),
                     [](const pb::DirectoryEntry& a, const pb::DirectoryEntry& b) {
                         if (a.is_directory() != b.is_directory()) return a.is_directory();
                         return text::compareNumeric(a.name(), b.name()) < 0;
                     });
}

pb::DirectoryEntry ServerMessageHandlers::fileEntry(const std::string& name, const std::string& path,
                                                    int64_t size) {
    pb::DirectoryEntry entry;
    entry.set_name(name);
    entry.set_is_directory(false);
    entry.set_path(path);
    entry.set_size_bytes(size);
    entry.set_media_type(mediaTypeOfFile(name));
    if (const std::optional<LibraryLinkInfo> info = lookupLibraryInfo(path)) {
        entry.set_metadata_title(info->metadataTitle.value_or(""));
        entry.set_movie_id(info->movieId);
        entry.set_show_id(info->showId);
        entry.set_episode_id(info->episodeId);
        entry.set_album_id(info->albumId);
    }
    return entry;
}

// --- Local folders ----------------------------------------------------------------------------------

MessageEnvelope ServerMessageHandlers::localFolderListing(const ResolvedFile& folder,
                                                          const pb::ListDirectoryRequest& request,
                                                          const MessageEnvelope& envelope,
                                                          const std::optional<std::string>& profileID) {
    const std::string& requestPath = request.path();
    auto attempt = listLocalFolder(folder, requestPath, profileID);
    if (auto* response = std::get_if<pb::ListDirectoryResponse>(&attempt))
        return makeResponseEnvelope(envelope, *response);

    std::string attemptedPath = folder.providerPath;
    auto failure = std::get<LocalListingFailure>(attempt);
    if (const std::optional<ResolvedFile> refreshed = refreshedLocalResolution(requestPath)) {
        if (failure.kind == LocalListingFailure::Kind::folderMissing) {
            logger_.info("Retrying directory listing after refreshing local location access: " + requestPath);
        } else {
            logger_.info("Retrying directory listing after local enumeration failed: " + requestPath +
                         " \u2014 " + failure.description);
        }
        attempt = listLocalFolder(*refreshed, requestPath, profileID);
        if (auto* response = std::get_if<pb::ListDirectoryResponse>(&attempt)) {
            return makeResponseEnvelope(envelope, *response);
        }
        failure = std::get<LocalListingFailure>(attempt);
        attemptedPath = refreshed->providerPath;
    }
    if (failure.kind == LocalListingFailure::Kind::folderMissing) {
        logger_.warning("Directory not found: " + attemptedPath);
        return makeResponseEnvelope(envelope,
                                    listingResponse(requestPath, "Directory not found or not accessible"));
    }
    logger_.error("Failed to list directory '" + requestPath + "': " + failure.description);
    return makeResponseEnvelope(
        envelope, listingResponse(requestPath, "Failed to list directory: " + failure.description));
}

std::variant<pb::ListDirectoryResponse, ServerMessageHandlers::LocalListingFailure>
ServerMessageHandlers::listLocalFolder(const ResolvedFile& folder, const std::string& requestPath,
                                       const std::optional<std::string>& profileID) {
    std::error_code error;
    if (!std::filesystem::is_directory(folder.providerPath, error)) {
        return LocalListingFailure{LocalListingFailure::Kind::folderMissing, {}};
    }
    std::vector<FileEntry> children;
    try {
        children = folder.provider->listDirectory(folder.providerPath);
    } catch (const std::exception& failure) {
        return LocalListingFailure{LocalListingFailure::Kind::enumerationFailed, failure.what()};
    }

    std::vector<pb::DirectoryEntry> entries;
    for (const FileEntry& child : children) {
        if (child.name.starts_with('.')) continue;
        if (child.isDirectory && isBDMVFolder(child.providerPath)) {
            // A disc folder is one playable video, never a folder to open.
            const std::string discPath = childPath(requestPath, child.name) + "#bdmv";
            if (profileID &&
                !isProfileContentAllowed(*profileID, ProfileContentReference::virtualPath(discPath),
                                         ProfileContentAuthorizationIntent::view, "browse.bdmv")) {
                continue;
            }
            pb::DirectoryEntry entry = fileEntry(child.name, discPath, blurayFolderSize(child.providerPath));
            entry.set_media_type(pb::MEDIA_TYPE_VIDEO);
            entries.push_back(std::move(entry));
            continue;
        }
        if (!child.isDirectory) {
            const std::optional<int> segment = cameraRawSegmentNumber(child.name);
            if (segment && *segment >= 2) continue;
        }
        const std::optional<std::string> virtualPath =
            pathMapper_ ? pathMapper_->virtualPath(child.providerPath) : std::nullopt;
        if (!virtualPath) {
            logger_.warning("Could not map absolute path to virtual: " + child.providerPath);
            continue;
        }
        if (child.isDirectory) {
            if (profileID && !shouldIncludeBrowseDirectory(*profileID, *virtualPath, "browse.directory"))
                continue;
            entries.push_back(folderEntry(child.name, *virtualPath, 0));
            continue;
        }
        if (profileID &&
            !isProfileContentAllowed(*profileID, ProfileContentReference::virtualPath(*virtualPath),
                                     ProfileContentAuthorizationIntent::view, "browse.file")) {
            continue;
        }
        entries.push_back(fileEntry(child.name, *virtualPath, child.size));
    }
    sortDirectoryEntries(entries);
    logger_.info("Returning " + std::to_string(entries.size()) + " entries for " + requestPath);
    pb::ListDirectoryResponse response = listingResponse(requestPath);
    for (pb::DirectoryEntry& entry : entries) *response.add_entries() = std::move(entry);
    return response;
}

int64_t ServerMessageHandlers::blurayFolderSize(const std::string& absolutePath) {
    {
        std::lock_guard lock(bdmvSizeCacheLock_);
        if (const auto found = bdmvSizeCache_.find(absolutePath); found != bdmvSizeCache_.end())
            return found->second;
    }
    const int64_t size = directoryTotalSize(absolutePath);
    std::lock_guard lock(bdmvSizeCacheLock_);
    bdmvSizeCache_[absolutePath] = size;
    return size;
}

bool ServerMessageHandlers::refreshLocalLocationAccess(const std::string& virtualPath) {
    if (!pathMapper_ || !localLocationAccessRefresher_) return false;
    const std::optional<LocationMatch> match = pathMapper_->parseVirtualPath(virtualPath);
    if (!match || !localLocationAccessRefresher_(match->locationUUID)) return false;
    pathMapper_->invalidateCache();
    return true;
}

std::optional<ResolvedFile> ServerMessageHandlers::refreshedLocalResolution(const std::string& virtualPath) {
    if (!refreshLocalLocationAccess(virtualPath)) return std::nullopt;
    const std::optional<std::string> absolute = pathMapper_->virtualToAbsolute(virtualPath);
    if (!absolute || !fileAccessProviderFactory_) return std::nullopt;
    std::optional<ResolvedFile> resolved = fileAccessProviderFactory_->resolve(*absolute);
    if (!resolved || !resolved->provider || !resolved->provider->isLocal()) return std::nullopt;
    return resolved;
}

// --- Remote folders ---------------------------------------------------------------------------------

MessageEnvelope ServerMessageHandlers::remoteFolderListing(const ResolvedFile& folder,
                                                           const pb::ListDirectoryRequest& request,
                                                           const MessageEnvelope& envelope,
                                                           const std::optional<std::string>& profileID) {
    const std::string& requestPath = request.path();
    std::vector<FileEntry> children;
    try {
        children = folder.provider->listDirectory(folder.providerPath);
    } catch (const std::exception& error) {
        logger_.error("Failed to list directory '" + requestPath + "': " + error.what());
        return makeResponseEnvelope(
            envelope, listingResponse(requestPath, std::string("Failed to list directory: ") + error.what()));
    }
    std::vector<pb::DirectoryEntry> entries;
    for (const FileEntry& child : children) {
        if (child.name.starts_with('.')) continue;
        if (isUnsafeRemoteName(child.name)) {
            logger_.warning("Ignoring a remote entry whose name holds \"/\" or NUL in " + requestPath);
            continue;
        }
        if (!child.isDirectory) {
            const std::optional<int> segment = cameraRawSegmentNumber(child.name);
            if (segment && *segment >= 2) continue;
        }
        const std::string path = childPath(requestPath, child.name);
        if (child.isDirectory) {
            if (profileID && !shouldIncludeBrowseDirectory(*profileID, path, "browse.remoteDirectory"))
                continue;
            entries.push_back(folderEntry(child.name, path, child.size));
            continue;
        }
        if (profileID &&
            !isProfileContentAllowed(*profileID, ProfileContentReference::virtualPath(path),
                                     ProfileContentAuthorizationIntent::view, "browse.remoteFile")) {
            continue;
        }
        entries.push_back(fileEntry(child.name, path, child.size));
    }
    sortDirectoryEntries(entries);
    logger_.info("Returning " + std::to_string(entries.size()) + " entries for " + requestPath);
    pb::ListDirectoryResponse response = listingResponse(requestPath);
    for (pb::DirectoryEntry& entry : entries) *response.add_entries() = std::move(entry);
    return makeResponseEnvelope(envelope, std::move(response));
}

// --- Library links ----------------------------------------------------------------------------------

std::optional<ServerMessageHandlers::LibraryLinkInfo> ServerMessageHandlers::lookupLibraryInfo(
    const std::string& virtualPath) {
    if (!dataStore_) return std::nullopt;
    try {
        const std::optional<MediaFile> file = lookupMediaFile(virtualPath);
        if (!file || !file->id) return std::nullopt;
        LibraryLinkInfo info;
        if (const auto movieID = dataStore_->getMovieId(*file->id)) {
            info.movieId = *movieID;
            if (const std::optional<Movie> movie = dataStore_->getMovie(*movieID)) {
                info.metadataTitle =
                    movie->title + (movie->year ? " (" + std::to_string(*movie->year) + ")" : "");
            }
            return info;
        }
        if (const auto episodeID = dataStore_->getEpisodeId(*file->id)) {
            info.episodeId = *episodeID;
            if (const std::optional<Episode> episode = dataStore_->getEpisode(*episodeID)) {
                info.showId = episode->showId;
                const std::optional<Show> show = dataStore_->getShow(episode->showId);
                char numbers[48];
                std::snprintf(numbers, sizeof numbers, "S%02lldE%02lld",
                              static_cast<long long>(episode->seasonNumber),
                              static_cast<long long>(episode->episodeNumber));
                std::string title = (show ? show->title : std::string()) + " " + numbers;
                if (episode->title && !episode->title->empty()) title += " - " + *episode->title;
                info.metadataTitle = title;
            }
            return info;
        }
        if (const auto songID = dataStore_->getSongIdForFile(*file->id)) {
            if (const std::optional<Song> song = dataStore_->getSong(*songID)) info.albumId = song->albumId;
            return info;
        }
        return std::nullopt;
    } catch (const std::exception& error) {
        logger_.warning("Failed to look up library info for " + virtualPath + ": " + error.what());
        return std::nullopt;
    }
}

// --- Folder visibility ------------------------------------------------------------------------------

bool ServerMessageHandlers::shouldIncludeBrowseDirectory(const std::string& profileID,
                                                         const std::string& virtualPath,
                                                         const std::string& context) {
    if (!profileContentAuthorizer_) return true;
    const auto failed = [&](const std::exception& error) {
        logger_.warning("Failed to inspect browse directory visibility: " + virtualPath +
                        " error=" + error.what());
        return false;
    };
    ProfileContentPolicySnapshot snapshot;
    try {
        snapshot = profileContentAuthorizer_->policyResolver().snapshot(profileID);
    } catch (const std::exception& error) {
        return failed(error);
    }
    if (!snapshot.restricts()) return true;
    const StoredProfileAccessPolicy& policy = *snapshot.policy;

    const BrowseDirectoryVisibilityCache::CacheKey key{profileID, snapshot.hash,
                                                       normalizedBrowseVisibilityPath(virtualPath)};
    if (const std::optional<bool> cached = browseDirectoryVisibilityCache_->cachedVisibility(key))
        return *cached;
    const auto decided = [&](bool visible) {
        browseDirectoryVisibilityCache_->store(visible, key);
        return visible;
    };

    const std::optional<LocationMatch> match =
        pathMapper_ ? pathMapper_->parseVirtualPath(virtualPath) : std::nullopt;
    if (!match) return decided(false);
    if (!ProfileContentAuthorizer::folderRulesMayAllowDescendant(
            match->locationUUID, match->relativePath, policy, snapshot.folderRules,
            profileContentAuthorizer_->isCaseInsensitiveLocation(match->locationUUID))) {
        return decided(false);
    }
    try {
        if (profileContentAuthorizer_->indexedFolderVisibility(
                match->locationUUID, match->relativePath, policy, snapshot, kBrowseVisibilityLimit) == true) {
            return decided(true);
        }
    } catch (const std::exception& error) {
        return failed(error);
    }
    BrowseScanBudget budget;
    const bool visible =
        hasVisibleBrowseDescendant(profileID, virtualPath, policy, snapshot.folderRules, context, budget);
    if (!visible && budget.exhausted) {
        logger_.info("Browse directory visibility scan exhausted: " + virtualPath +
                     " limit=" + std::to_string(kBrowseVisibilityLimit));
    }
    return decided(visible);
}

bool ServerMessageHandlers::hasVisibleBrowseDescendant(
    const std::string& profileID, const std::string& virtualPath, const StoredProfileAccessPolicy& policy,
    const std::vector<StoredProfileFolderRule>& folderRules, const std::string& context,
    BrowseScanBudget& budget) {
    const auto listing = browseVisibilityListing(virtualPath);
    if (!listing || listing->second.empty()) return false;
    const bool isLocal = listing->first.provider->isLocal();
    const auto visible = [&](const std::string& candidate, const char* suffix) {
        return isProfileContentAllowed(profileID, ProfileContentReference::virtualPath(candidate),
                                       ProfileContentAuthorizationIntent::view, context + suffix);
    };
    for (const FileEntry& entry : listing->second) {
        if (entry.name.starts_with('.')) continue;
        if (budget.remaining <= 0) {
            budget.exhausted = true;
            return false;
        }
        --budget.remaining;
        std::string child;
        if (isLocal) {
            const std::optional<std::string> mapped = pathMapper_->virtualPath(entry.providerPath);
            if (!mapped) continue;
            child = *mapped;
        } else {
            if (isUnsafeRemoteName(entry.name)) continue;
            child = childPath(virtualPath, entry.name);
        }
        if (entry.isDirectory && isLocal && isBDMVFolder(entry.providerPath)) {
            if (visible(child + "#bdmv", ".descendantBDMV")) return true;
            continue;
        }
        if (entry.isDirectory) {
            const std::optional<LocationMatch> match = pathMapper_->parseVirtualPath(child);
            if (!match) continue;
            if (!ProfileContentAuthorizer::folderRulesMayAllowDescendant(
                    match->locationUUID, match->relativePath, policy, folderRules,
                    profileContentAuthorizer_->isCaseInsensitiveLocation(match->locationUUID))) {
                continue;
            }
            if (hasVisibleBrowseDescendant(profileID, child, policy, folderRules, context, budget))
                return true;
            continue;
        }
        if (visible(child, ".descendantFile")) return true;
    }
    return false;
}

std::optional<std::pair<ResolvedFile, std::vector<FileEntry>>> ServerMessageHandlers::browseVisibilityListing(
    const std::string& virtualPath) {
    const auto resolve = [&]() -> std::optional<ResolvedFile> {
        if (!pathMapper_ || !fileAccessProviderFactory_) return std::nullopt;
        const std::optional<std::string> absolute = pathMapper_->virtualToAbsolute(virtualPath);
        if (!absolute) return std::nullopt;
        std::optional<ResolvedFile> resolved = fileAccessProviderFactory_->resolve(*absolute);
        if (!resolved || !resolved->provider) return std::nullopt;
        return resolved;
    };
    std::optional<ResolvedFile> resolved = resolve();
    if (!resolved) return std::nullopt;
    try {
        return std::pair{*resolved, resolved->provider->listDirectory(resolved->providerPath)};
    } catch (const std::exception& first) {
        const std::string firstError = first.what();
        if (resolved->provider->isLocal() && refreshLocalLocationAccess(virtualPath)) {
            std::optional<ResolvedFile> again = resolve();
            if (again) {
                try {
                    return std::pair{*again, again->provider->listDirectory(again->providerPath)};
                } catch (const std::exception& second) {
                    logger_.debug("Browse directory visibility listing failed after refresh: " + virtualPath +
                                  " error=" + second.what());
                    return std::nullopt;
                }
            }
        }
        logger_.debug("Browse directory visibility listing failed: " + virtualPath + " error=" + firstError);
        return std::nullopt;
    }
}

// --- Photo library ----------------------------------------------------------------------------------

MessageEnvelope ServerMessageHandlers::handlePhotosDirectoryRequest(const pb::ListDirectoryRequest& request,
                                                                    const MessageEnvelope& envelope) {
    const std::string& path = request.path();
    if (!photosManager_ || !photosManager_->hasVerifiedAccess()) {
        return makeResponseEnvelope(envelope, listingResponse(path, kPhotosAccessMissing));
    }
    const std::string prefix = std::string(kPhotosPrefix) + "/";
    const std::string rest = path.starts_with(prefix) ? path.substr(prefix.size()) : std::string();
    pb::ListDirectoryResponse response = listingResponse(path);

    if (rest.empty()) {
        const std::vector<PhotoAlbumGroup> groups = photosManager_->fetchAlbumGroups();
        for (const PhotoAlbumGroup& group : groups) {
            pb::DirectoryEntry& header = *response.add_entries();
            header.set_name(group.displayName);
            header.set_display_name(group.displayName);
            header.set_icon_name(photoGroupIcon(group.type));
            for (const PhotoAlbumInfo& album : group.albums)
                *response.add_entries() = photoAlbumEntry(group.type, album);
        }
        logger_.info("Returning " + std::to_string(response.entries_size()) + " entries (" +
                     std::to_string(groups.size()) + " groups) for photos root");
        return makeResponseEnvelope(envelope, std::move(response));
    }

    const std::size_t slash = rest.find('/');
    if (slash == std::string::npos) {
        const std::vector<PhotoAlbumGroup> groups = photosManager_->fetchAlbumGroups();
        const auto group =
            std::find_if(groups.begin(), groups.end(), [&](const auto& g) { return g.type == rest; });
        if (group == groups.end())
            return makeResponseEnvelope(envelope, listingResponse(path, "Album group not found: " + rest));
        for (const PhotoAlbumInfo& album : group->albums)
            *response.add_entries() = photoAlbumEntry(rest, album);
        logger_.info("Returning " + std::to_string(group->albums.size()) + " albums for group " + rest);
        return makeResponseEnvelope(envelope, std::move(response));
    }

    const std::string albumID = rest.substr(slash + 1);
    const auto [assets, total] =
        photosManager_->fetchAlbumContents(albumID, request.offset(), request.limit());
    for (const PhotoAssetInfo& asset : assets) {
        pb::DirectoryEntry& entry = *response.add_entries();
        entry.set_name(asset.filename);
        entry.set_path(std::string(kPhotosPrefix) + "/asset/" + asset.localIdentifier);
        entry.set_media_type(asset.mediaType == PhotosManager::kImage   ? pb::MEDIA_TYPE_IMAGE
                             : asset.mediaType == PhotosManager::kVideo ? pb::MEDIA_TYPE_VIDEO
                                                                        : pb::MEDIA_TYPE_UNSPECIFIED);
    }
    logger_.info("Returning " + std::to_string(assets.size()) + " assets (total: " + std::to_string(total) +
                 ") for album " + albumID);
    response.set_total_count(static_cast<int32_t>(total));
    return makeResponseEnvelope(envelope, std::move(response));
}

}  // namespace quillmoor

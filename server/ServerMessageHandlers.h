#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "foundation/AppLogger.h"
#include "foundation/BoundedRemoteImageFetcher.h"
#include "library/FileAccessProvider.h"
#include "library/TrackedThreads.h"
#include "media/NativeRemuxHLSSupport.h"
#include "server/NativeRemuxV2Starting.h"
#include "media/BlurayDiscReader.h"
#include "networking/ClientSession.h"
#include "networking/MessageRouter.h"
#include "profiles/ProfileContentPolicy.h"
#include "server/WebHLSPlaybackStart.h"
#include "protocol/MessageEnvelope.h"
#include "store/ChannelRecords.h"
#include "store/CatalogueRecords.h"
#include "store/CatalogueResultTypes.h"
#include "store/DataStore+Catalogue.h"
#include "store/MusicStoreTypes.h"
#include "store/PodcastSubscriptionRecords.h"
#include "store/ShowSongYouTubeRecords.h"
#include "store/DataStore+Files.h"
#include "store/FileRecords.h"
#include "store/ProfileActivityRecords.h"
#include "store/ProfileRecords.h"

namespace quillmoor {

class AuthenticationThrottler;
struct ClientSession;
class ClientSessionManager;
class DataStore;
class BrowseDirectoryVisibilityCache;
class DevicesManager;
class FileAccessProviderFactory;
class PhotosManager;
class NativeSubtitleExtractionSession;
struct NativePlaybackSession;
class ProviderManager;
class NativeMediaHTTPService;
class NetworkingCoordinator;
class PerClientRateLimiter;
class FilesDataStore;
class GStreamerMetadataExtractor;
class GStreamerThumbnailGenerator;
class ThumbnailGenerationSerializer;
class LocationIdentifier;
class LocationsManager;
class ProfileContentAuthorizer;
class ProfileFileAuthorizationMemo;
class ServerStatusSnapshotProviding;
class SettingsManager;
class UserDefaults;
class VirtualPathMapper;
class TranscodingSessionManager;
class TranscodingSessionFacade;
class GStreamerAudioSession;
struct SessionProfileContent;
class GStreamerBlurayTranscodingSession;
struct BDMVPathInfo;
class SharedDecodingSessionManager;
class GStreamerMetadataExtractor;
class ClientConnection;
class WebMediaResourceRegistry;
struct WebHLSPlaybackSessionAccounting;
struct NativePlaybackSessionAccounting;
class PlaybackStartRegistry;
class PlaybackStreamStartBarrier;
class PlaybackStreamStartBarrierRegistry;
class StreamSessionStateStore;
class AdaptiveBitrateController;
struct EncodeOutputStreams;
struct VideoFrameBatchingPolicy;
template <typename Element>
class EncodeOutputStream;

// The one object that holds every client request handler. The control-request dispatcher, which
// it registers with the networking coordinator, checks each request envelope, applies the
// per-client inbound rate limit and hands the payload to the handler method of its case; the
// handler answers with a response envelope built by makeResponseEnvelope. Handlers are spread
// over area files (ServerMessageHandlers+<Area>.cpp).
//
// A request whose handler is not part of this build is answered with the router's error
// envelope naming the unsupported request, never with a made-up success.
//
// Safe from any thread: the coordinator runs requests concurrently on its worker pool.
class ServerMessageHandlers : public std::enable_shared_from_this<ServerMessageHandlers> {
public:
    static constexpr const char* kAdministratorRequired = "Administrator access required";
    static constexpr const char* kLibraryMaintenanceUnavailable = "Library maintenance is not available";
    static constexpr const char* kServerStatusUnavailable = "Server status is not available";
    static constexpr const char* kInvalidPassword = "Invalid password";
    static constexpr const char* kProfileInitializationFailed = "Failed to initialize profile for this device";
    static constexpr const char* kNoPasswordSet =
        "No server password is set. The server owner must set one with \"quillmoor-server --set-password\".";
    static constexpr const char* kPasswordUnreadable =
        "The server password could not be read. The server owner must set it again with "
        "\"quillmoor-server --set-password\".";
    static constexpr const char* kUnsupportedRequestPrefix = "Unsupported request: ";
    static constexpr const char* kAppReviewUpdateAvailableKey = "appReview.updateAvailable";
    static constexpr const char* kAppReviewLatestProdVersionKey = "appReview.latestProdVersion";

    // Remote-access credentials made for a client device.
    struct TailnetClientCredentials {
        std::string coordinationURL;
        std::string preAuthKey;
        std::optional<std::string> namespaceName;
    };

    // The account service's reply to a pre-auth key request: the decoded "coordinationURL",
    // "preAuthKey" and optional "namespace". Throws with a description on any failure.
    using TailnetPreAuthKeyRequester = std::function<TailnetClientCredentials(
        const std::string& userId, const std::string& identityToken, const std::string& deviceIdentifier,
        const std::string& deviceName)>;

    struct Dependencies {
        // Held weakly: the handler set never keeps the coordinator alive.
        std::weak_ptr<NetworkingCoordinator> coordinator;
        std::shared_ptr<ClientSessionManager> sessionManager;
        std::shared_ptr<SettingsManager> settingsManager;
        std::shared_ptr<DevicesManager> devicesManager;
        // Absent when the database did not open.
        std::shared_ptr<DataStore> dataStore;
        std::shared_ptr<ServerStatusSnapshotProviding> serverStatusSnapshotProvider;
        std::shared_ptr<VirtualPathMapper> pathMapper;
        // The settings that hold the update status and the server default profile; the standard
        // settings when null.
        UserDefaults* userDefaults = nullptr;
        // Login announces the administrator device-invite feature when set.
        bool adminDeviceInviteFeatureEnabled = false;
        // Removes every pending invite with this code.
        std::function<void(const std::string& inviteCode)> pendingInviteRemover;
        // The signed-in account's user identifier and a fresh identity token, or none.
        std::function<std::optional<std::string>()> userIdProvider;
        std::function<std::optional<std::string>()> identityTokenProvider;
        // The stored remote-access namespace, or none.
        std::function<std::optional<std::string>()> tailnetNamespaceProvider;
        std::function<std::string()> serverInstanceIdProvider;
        // The account service's pre-auth key request; without it no credentials are minted.
        TailnetPreAuthKeyRequester tailnetPreAuthKeyRequester;
        // The server's display name; currentServerName() when empty.
        std::function<std::string()> serverNameProvider;
        // The steady clock the per-client request limit measures with; the real one when empty.
        std::function<std::chrono::steady_clock::time_point()> requestLimitClock;
        // The profile content authorizer; built over the data store when absent. Without either,
        // profile restrictions are off for the whole server.
        std::shared_ptr<ProfileContentAuthorizer> profileContentAuthorizer;
        // The library locations that folder rules may name (the access-policy editor).
        std::shared_ptr<LocationsManager> locationsManager;
        // Resolves translated paths to their storage (directory listings); absent: no listings.
        std::shared_ptr<FileAccessProviderFactory> fileAccessProviderFactory;
        // The photo library; absent: it is never offered.
        std::shared_ptr<PhotosManager> photosManager;
        // Renews the folder access of a local location and answers its refreshed root folder, or
        // none (the locations manager's refreshLocalLocationAccess).
        std::function<std::optional<std::string>(std::string_view locationUUID)> localLocationAccessRefresher;
        // The running playback sessions and source-file copy streams with the profile content each
        // was allowed for, and the hooks that stop one. Absent until the media sessions exist;
        // then nothing is re-decided when a policy changes.
        std::function<std::vector<ProfileContentSessionRecord>()> profileContentPlaybackSessions;
        std::function<void(const std::string& sessionID)> playbackSessionStopper;
        std::function<std::vector<ProfileContentSessionRecord>()> profileContentSourceFileStreams;
        std::function<void(const std::string& streamID)> sourceFileStreamStopper;
        // Starts the on-demand cover-art fetch of an album and answers whether one is running
        // now. Absent until the artwork backfill exists: album answers never report a fetch.
        std::function<bool(int64_t albumID)> albumArtworkBackfillRequester;
        // Makes video frames into JPEG thumbnails; built when absent.
        std::shared_ptr<GStreamerThumbnailGenerator> thumbnailGenerator;
        // The one-at-a-time turn of frame generation; the process-wide one when null.
        ThumbnailGenerationSerializer* thumbnailSerializer = nullptr;
        // The metadata provider manager (lyrics); absent: no lyrics are looked up.
        std::shared_ptr<ProviderManager> providerManager;
        // The playback sessions of every client; absent: playback starts are refused.
        std::shared_ptr<TranscodingSessionManager> transcodingSessionManager;
        // The decode pipelines shared by the sessions of one playback context.
        std::shared_ptr<SharedDecodingSessionManager> sharedDecodingSessionManager;
        // Probes files live (the file metadata request, the media facts of a file to play); built
        // when absent.
        std::shared_ptr<GStreamerMetadataExtractor> metadataExtractor;
        // The native media HTTP service (its session registry, port and playback URLs); started
        // with the servers. Absent: native starts fail and nothing is recorded.
        std::shared_ptr<NativeMediaHTTPService> nativeMediaService;
        // The indexed remux engine; absent: indexed remux is never offered.
        NativeRemuxV2Starter nativeRemuxV2Starter;
        // The browser playbacks the HTTP server serves; web playback starts are refused without it.
        std::shared_ptr<WebMediaResourceRegistry> webMediaRegistry;
        // Starts the transcode of a web playback; the spooling, transcoding starter when absent.
        std::function<StartedWebHLSPlaybackSession(const WebHLSPlaybackStartContext&)> webHLSPlaybackStarter;
    };

    // What a policy change cleared: the fresh policy hash (none without an authorizer or when it
    // could not be built) and the sessions that were stopped or dropped.
    struct ProfilePolicyInvalidationSummary {
        std::optional<std::string> policyHash;
        std::vector<std::string> playbackStopped;
        std::vector<std::string> sourceStreamsStopped;
        std::vector<std::string> recommendationsInvalidated;
    };

    // The catalogue link of an indexed file, for directory entries.
    struct LibraryLinkInfo {
        std::optional<std::string> metadataTitle;
        int64_t movieId = 0;
        int64_t showId = 0;
        int64_t episodeId = 0;
        int64_t albumId = 0;
    };

    // A source file served for an offline copy: where it is stored, its name, its folder and the
    // short context shown with it.
    struct ResolvedSourceFile {
        ResolvedFile file;
        std::string fileName;
        std::string parentPath;
        std::string displayContext;
    };

    // Why a profile content request is refused.
    enum class ProfileContentAccessFailure { noActiveProfile, blocked };
    // Refused (failure), allowed under a profile (the metadata to tag the session with), or
    // neither (no signed-in session, or no authorizer: go on without tagging).
    struct ProfileContentAccessResult {
        std::optional<ProfileContentAccessFailure> failure;
        std::optional<ProfileContentSessionMetadata> profileContent;
    };
    // The profile a content request speaks for: the trimmed profile identifier, or the failure,
    // or neither when the session is not signed in.
    struct ActiveProfile {
        std::optional<std::string> profileID;
        std::optional<ProfileContentAccessFailure> failure;
    };
    static constexpr const char* kAuthenticationRequired = "Authentication required";
    static constexpr const char* kNotAvailableForProfile = "Not available for this profile";
    static constexpr const char* kNoProfileSelected = "No profile selected for this session";

    static std::shared_ptr<ServerMessageHandlers> create(Dependencies dependencies);
    ServerMessageHandlers(const ServerMessageHandlers&) = delete;
    ServerMessageHandlers& operator=(const ServerMessageHandlers&) = delete;

    // Registers the control-request dispatcher with the coordinator (once, at start-up).
    void registerAll();
    // The dispatcher: answers through `reply` with the envelope to send back, or none, or the
    // error the router turns into an error envelope (it may also throw that). Most requests are
    // answered before it returns; a sign-in is answered once its throttle delay has passed.
    void handleControlRequest(const MessageEnvelope& envelope, const std::string& clientID,
                              const MessageRouter::Reply& reply);
    // The same, waiting for the answer (for callers that may block).
    std::optional<MessageEnvelope> handleControlRequest(const MessageEnvelope& envelope, const std::string& clientID);

    // Shared with the coordinator and the HTTP transport, so failed logins count on every path.
    const std::shared_ptr<AuthenticationThrottler>& authThrottler() const { return authThrottler_; }
    const std::shared_ptr<PerClientRateLimiter>& inboundLimiter() const { return inboundLimiter_; }
    const std::shared_ptr<DevicesManager>& devicesManager() const { return devicesManager_; }

    // --- Handlers --------------------------------------------------------------------------------

    // Judges a sign-in at once. The dispatcher calls it when the throttle lets the attempt through.
    MessageEnvelope handleLoginRequest(const pb::LoginRequest& request, const MessageEnvelope& envelope,
                                       const std::string& clientID);
    MessageEnvelope handleGetServerConnectionsRequest(const pb::GetServerConnectionsRequest& request,
                                                      const MessageEnvelope& envelope, const std::string& clientID);
    MessageEnvelope handleGetServerStreamingSessionsRequest(const pb::GetServerStreamingSessionsRequest& request,
                                                            const MessageEnvelope& envelope,
                                                            const std::string& clientID);
    MessageEnvelope handleCancelLibraryScanRequest(const pb::CancelLibraryScanRequest& request,
                                                   const MessageEnvelope& envelope, const std::string& clientID);
    MessageEnvelope handleCancelLibraryCleanupScanRequest(const pb::CancelLibraryCleanupScanRequest& request,
                                                          const MessageEnvelope& envelope,
                                                          const std::string& clientID);
    MessageEnvelope handleListDirectoryRequest(const pb::ListDirectoryRequest& request, const MessageEnvelope& envelope,
                                               const std::string& clientID);

    // --- Native subtitles (ServerMessageHandlers+NativeSubtitles.cpp) ---------------------------

    // Runs the playback's subtitle extraction and sends every cue, as soon as it is extracted, to
    // the client's WebSocket connection as one stream-data envelope, one send at a time. Returns
    // when the cues end (the extraction is left for the playback's cleanup) or at the first
    // failure (the extraction is stopped then). Blocks; never throws.
    void startNativeSubtitleStreaming(const std::shared_ptr<NativeSubtitleExtractionSession>& session,
                                      const std::string& sessionID, const std::string& clientID);
    // The same for a background task that holds the handlers weakly: nothing happens when they
    // are gone (the extraction is left for the playback's cleanup).
    static void startNativeSubtitleStreaming(const std::weak_ptr<ServerMessageHandlers>& handlers,
                                             const std::shared_ptr<NativeSubtitleExtractionSession>& session,
                                             const std::string& sessionID, const std::string& clientID);

    // --- Native playback (ServerMessageHandlers+NativePlayback.cpp, +NativePlaybackStarters.cpp) --

    // A start checked against the current file: its absolute path, provider, description and
    // current fingerprint (which matched the client's).
    struct PreparedNativePlaybackStart {
        std::string absolutePath;
        ResolvedFile resolved;
        pb::NativeSourceMediaCharacteristics source;
        pb::SourceFileFingerprint fingerprint;
    };
    // A refused start preparation: a code (403, 404, 409, 422) and the text the client gets.
    class NativePlaybackPreparationError : public std::runtime_error {
      public:
        NativePlaybackPreparationError(int code, const std::string& description)
            : std::runtime_error(description), code_(code) {}
        int code() const { return code_; }

      private:
        int code_;
    };

    // Which native mechanisms suit a file with the client's tracks and capabilities. Every
    // outcome is a plan response.
    MessageEnvelope handleNativePlaybackPlanRequest(const pb::NativePlaybackPlanRequest& request,
                                                    const MessageEnvelope& envelope, const std::string& clientID);
    static pb::NativePlaybackPlanResponse nativePlaybackPlanErrorResponse(const std::string& path,
                                                                          const std::string& message);
    static pb::NativeSourceMediaCharacteristics makeNativeSourceCharacteristics(
        const std::string& virtualPath, const std::string& providerPath, const FileProviderInfo& info,
        const pb::FileMetadataResponse& metadata);
    // The lower-cased extension of the path before its first "#".
    static std::string nativeContainerName(std::string_view path);
    // Why indexed remux cannot play the selection, or none.
    std::optional<NativeRemuxHLSSupport::Refusal> nativeRemuxV2Rejection(
        const pb::NativeSourceMediaCharacteristics& source, const NativePlaybackTrackSelection& selection,
        bool isLocal, const pb::ClientCapabilities& clientCapabilities) const;

    // Runs the start in a task of its own, which settles the start token and sends the response.
    void handleStartNativePlaybackRequest(const pb::StartNativePlaybackRequest& request,
                                          const MessageEnvelope& envelope, const std::string& clientID);
    // The start itself: the response envelope of a started session, or a start error response.
    MessageEnvelope buildStartNativePlaybackResponse(const pb::StartNativePlaybackRequest& request,
                                                     const MessageEnvelope& envelope, const std::string& clientID);
    // Throws NativePlaybackPreparationError, or the provider's or the metadata probe's error.
    PreparedNativePlaybackStart prepareNativePlaybackStart(const std::string& path,
                                                           const pb::SourceFileFingerprint& expectedFingerprint,
                                                           const NativePlaybackTrackSelection& selection,
                                                           const pb::ClientCapabilities& clientCapabilities,
                                                           pb::NativePlaybackMechanism mechanism);
    // True when the client had cancelled the start and its session was stopped.
    bool adoptStartTokenOrStopAbandonedSession(const std::string& token, const MessageEnvelope& response,
                                               const std::string& clientID);
    void abandonUndeliveredNativePlaybackSession(const std::string& clientID, const std::string& sessionID,
                                                 const std::string& token);
    static std::optional<std::string> successfulNativeStartSessionID(const MessageEnvelope& response);
    static MessageEnvelope nativeStartErrorResponse(const MessageEnvelope& request, const std::string& message);

    // The starters: the response envelope of a started, registered session; throw on failure.
    MessageEnvelope startNativeDirectFile(const PreparedNativePlaybackStart& prepared,
                                          const pb::StartNativePlaybackRequest& request,
                                          const MessageEnvelope& envelope, const std::string& clientID,
                                          const std::optional<ProfileContentSessionMetadata>& profileContent);
    MessageEnvelope startNativeRemuxHLS(const PreparedNativePlaybackStart& prepared,
                                        const pb::StartNativePlaybackRequest& request,
                                        const MessageEnvelope& envelope, const std::string& clientID,
                                        const std::optional<ProfileContentSessionMetadata>& profileContent);
    MessageEnvelope startNativeRemuxV2(const PreparedNativePlaybackStart& prepared,
                                       const pb::StartNativePlaybackRequest& request,
                                       const MessageEnvelope& envelope, const std::string& clientID,
                                       const std::optional<ProfileContentSessionMetadata>& profileContent);

    // Stores a report from the session's owner; tells a client whose session is gone. Never
    // answered.
    std::optional<MessageEnvelope> handleNativePlaybackStatusReport(const pb::NativePlaybackStatusReport& report,
                                                                    const MessageEnvelope& envelope,
                                                                    const std::string& clientID);

    // --- Catalogue requests (ServerMessageHandlers+Library.cpp, +Music.cpp) ----------------------

    MessageEnvelope handleLibrarySearchRequest(const pb::LibrarySearchRequest& request,
                                               const MessageEnvelope& envelope, const std::string& clientID);
    MessageEnvelope handleGetMovieDetailRequest(const pb::GetMovieDetailRequest& request,
                                                const MessageEnvelope& envelope, const std::string& clientID);
    MessageEnvelope handleGetShowDetailRequest(const pb::GetShowDetailRequest& request,
                                               const MessageEnvelope& envelope, const std::string& clientID);
    MessageEnvelope handleGetEpisodeDetailRequest(const pb::GetEpisodeDetailRequest& request,
                                                  const MessageEnvelope& envelope, const std::string& clientID);
    MessageEnvelope handleGetGenreMediaRequest(const pb::GetGenreMediaRequest& request,
                                               const MessageEnvelope& envelope, const std::string& clientID);
    MessageEnvelope handleGetActorMediaRequest(const pb::GetActorMediaRequest& request,
                                               const MessageEnvelope& envelope, const std::string& clientID);
    MessageEnvelope handleGetGenreListsRequest(const pb::GetGenreListsRequest& request,
                                               const MessageEnvelope& envelope, const std::string& clientID);
    MessageEnvelope handleGetLibraryListRequest(const pb::GetLibraryListRequest& request,
                                                const MessageEnvelope& envelope, const std::string& clientID);
    MessageEnvelope handleGetLibraryStatsRequest(const pb::GetLibraryStatsRequest& request,
                                                 const MessageEnvelope& envelope, const std::string& clientID);
    MessageEnvelope handleGetAlbumDetailRequest(const pb::GetAlbumDetailRequest& request,
                                                const MessageEnvelope& envelope, const std::string& clientID);
    MessageEnvelope handleGetArtistDetailRequest(const pb::GetArtistDetailRequest& request,
                                                 const MessageEnvelope& envelope, const std::string& clientID);

    // What the frame of a catalogue request decided: a refusal text, or the session it read once
    // and the profile the answer is reduced for: the active profile when its restrictions are
    // active, else none (answered as read).
    struct CatalogueAccess {
        std::optional<std::string> refusal;
        std::optional<ClientSession> session;
        std::optional<std::string> profileID;
    };
    // Signed-in check, the request's own check (`requestRefusal`, looked at only for a signed-in
    // client), the store, then the profile gate under `context`.
    CatalogueAccess catalogueAccess(const std::string& clientID, const std::string& context,
                                    const std::optional<std::string>& requestRefusal = std::nullopt) const;

    // An episode of a search answer: the episode, its show's title and the file chosen for it.
    struct EpisodeItem {
        Episode episode;
        std::string showTitle;
        std::optional<FileKey> fileKey;
    };

    // Rows of the catalogue lists, as the store and the filters hand them on.
    using MovieRow = std::pair<Movie, std::optional<FileKey>>;
    using ShowRow = std::pair<Show, std::optional<FileKey>>;
    // The record and the thumbnail file of each store item, in order.
    template <class Item, class Record>
    static std::vector<std::pair<Record, std::optional<FileKey>>> catalogueRows(const std::vector<Item>& items,
                                                                                Record Item::*record) {
        std::vector<std::pair<Record, std::optional<FileKey>>> rows;
        rows.reserve(items.size());
        for (const Item& item : items) rows.emplace_back(item.*record, item.thumbnailKey);
        return rows;
    }
    static std::vector<MovieRow> movieRows(const std::vector<MovieListItem>& items) {
        return catalogueRows(items, &MovieListItem::movie);
    }
    static std::vector<ShowRow> showRows(const std::vector<ShowListItem>& items) {
        return catalogueRows(items, &ShowListItem::show);
    }
    static std::vector<MusicSongSearchHit> songRows(const std::vector<SongGenreItem>& items);

    // --- Library response builders (ServerMessageHandlers+LibraryItems.cpp) ---------------------

    // The client-visible path of a file; none without a usable key or for an unknown location.
    std::optional<std::string> virtualPathOfKey(const std::optional<FileKey>& key) const;
    std::vector<pb::LibraryMovieResult> makeMovieItems(const std::vector<MovieRow>& rows) const;
    std::vector<pb::LibraryShowResult> makeShowItems(const std::vector<ShowRow>& rows) const;
    std::vector<pb::LibrarySongResult> makeSongItems(const std::vector<MusicSongSearchHit>& rows) const;
    std::vector<pb::LibraryEpisodeResult> makeEpisodeSearchItems(const std::vector<EpisodeItem>& rows) const;
    // The file's virtual path, else "youtube:"/"podcast:" and the episode id for a virtual
    // episode, else "".
    std::string episodeVirtualPath(const std::optional<FileKey>& fileKey, const Episode& episode,
                                   bool includeYouTube) const;
    static pb::GetEpisodeDetailResponse makeEpisodeDetailResponse(
        const Episode& episode, const std::string& filePath, const std::optional<std::string>& youtubeVideoID,
        bool includeVirtualFields, const std::optional<PodcastSubscriptionEpisodeRecord>& podcastEpisode,
        const std::string& podcastFeedType);
    pb::GetMovieDetailResponse makeMovieDetailResponse(const Movie& movie,
                                                       const std::optional<MovieDetailResult>& detail) const;
    static std::string movieFileDisplayName(const std::string& virtualPath);
    pb::GetShowDetailResponse buildShowDetailResponse(const Show& show, const std::optional<ShowDetailResult>& detail,
                                                      const std::unordered_map<int64_t, double>& watchProgress,
                                                      bool includeYouTubeMetadata,
                                                      bool includeYouTubeMembership) const;

    // --- Genre, actor and music search filters (ServerMessageHandlers+CatalogueFilters.cpp) ------

    bool genreHasVisibleContent(const std::string& genre, const std::string& profileID, DataStore& dataStore) const;
    bool actorHasVisibleContent(const std::string& actor, const std::string& profileID, DataStore& dataStore) const;
    // Genre verdicts already reached within one request, by genre name.
    using GenreVerdicts = std::unordered_map<std::string, bool>;
    std::vector<std::string> visibleGenres(const std::vector<std::string>& genres, const std::string& profileID,
                                           DataStore& dataStore, GenreVerdicts& verdicts) const;
    std::vector<ActorSearchHit> visibleActorResults(const std::vector<ActorSearchHit>& actors,
                                                    const std::string& profileID, DataStore& dataStore) const;
    MusicSearchResults visibleMusicSearchResults(const MusicSearchResults& music, const std::string& profileID,
                                                 DataStore& dataStore) const;

    // --- Profiles and avatars (ServerMessageHandlers+Profiles.cpp) ------------------------------

    MessageEnvelope handleListProfilesRequest(const pb::ListProfilesRequest& request, const MessageEnvelope& envelope,
                                              const std::string& clientID);
    MessageEnvelope handleGetActiveProfileRequest(const pb::GetActiveProfileRequest& request,
                                                  const MessageEnvelope& envelope, const std::string& clientID);
    MessageEnvelope handleCreateProfileRequest(const pb::CreateProfileRequest& request,
                                               const MessageEnvelope& envelope, const std::string& clientID);
    MessageEnvelope handleUpdateProfileRequest(const pb::UpdateProfileRequest& request,
                                               const MessageEnvelope& envelope, const std::string& clientID);
    MessageEnvelope handleDeleteProfileRequest(const pb::DeleteProfileRequest& request,
                                               const MessageEnvelope& envelope, const std::string& clientID);
    // Answers through `reply`: a protected profile's pass code is judged after the earlier
    // attempts for the same address and profile, each after the delay their failures earned.
    void handleChooseProfileRequest(const pb::ChooseProfileRequest& request, const MessageEnvelope& envelope,
                                    const std::string& clientID, const MessageRouter::Reply& reply);
    MessageEnvelope handleSetProfilePasswordRequest(const pb::SetProfilePasswordRequest& request,
                                                    const MessageEnvelope& envelope, const std::string& clientID);
    MessageEnvelope handleClearProfilePasswordRequest(const pb::ClearProfilePasswordRequest& request,
                                                      const MessageEnvelope& envelope, const std::string& clientID);
    MessageEnvelope handleGetProfileAvatarsRequest(const pb::GetProfileAvatarsRequest& request,
                                                   const MessageEnvelope& envelope, const std::string& clientID);
    MessageEnvelope handleGetProfileAvatarImageRequest(const pb::GetProfileAvatarImageRequest& request,
                                                       const MessageEnvelope& envelope, const std::string& clientID);

    MessageEnvelope handleGetProfileAccessPolicyRequest(const pb::GetProfileAccessPolicyRequest& request,
                                                        const MessageEnvelope& envelope, const std::string& clientID);
    MessageEnvelope handleUpdateProfileAccessPolicyRequest(const pb::UpdateProfileAccessPolicyRequest& request,
                                                           const MessageEnvelope& envelope,
                                                           const std::string& clientID);
    // The trimmed mode text ("" is default_allow); none for any other text.
    static std::optional<ProfileFolderRuleMode> parseProfileFolderRuleMode(std::string_view text);
    // The client's rules for the profile; none when any rule has a bad effect or no location.
    static std::optional<std::vector<StoredProfileFolderRule>> storedProfileFolderRules(
        const google::protobuf::RepeatedPtrField<pb::ProfileFolderRule>& rules, const std::string& profileID);
    static pb::ProfileAccessPolicy makeProfileAccessPolicyMessage(const StoredProfileAccessPolicy& policy,
                                                                  const std::vector<StoredProfileFolderRule>& rules);
    // The line shown under a location's name in the folder-rule editor.
    static std::string profileFolderLocationSubtitle(const LocationIdentifier& location);

    // The summary of a profile without its policy hash.
    static pb::ProfileInfo profileInfo(const Profile& profile);
    // The summaries of the profiles in their order, each with its policy hash.
    std::vector<pb::ProfileInfo> profileInfos(const std::vector<Profile>& profiles);
    // The hash of the profile's current policy snapshot; none without a content authorizer or
    // when the snapshot cannot be read.
    std::optional<std::string> profileContentPolicyHash(const std::string& profileID);
    std::string profilePasscodeThrottleKey(const std::string& clientID, const std::string& profileID) const;
    // Whether the device now has the profile as its default.
    bool persistDefaultProfile(const std::string& deviceIdentifier, const std::string& profileID);
    // Whether the device's remembered unlocks now agree with `isRemembered`.
    bool setRememberedProfileUnlock(const std::string& deviceIdentifier, const std::string& profileID,
                                    bool isRemembered);

    // --- Playback start and stop ----------------------------------------------------------------

    static constexpr const char* kSourceNotAvailableYet = "This source is not available on this server yet";

    // Runs a start to its end on the calling thread: routes it, settles the client start token,
    // sends the response and only then lets the session's stream begin.
    void handleStartPlaybackRequest(const pb::StartPlaybackRequest& request, const MessageEnvelope& envelope,
                                    const std::string& clientID);
    // The start itself: checks, routing and the start of the routed kind; the response to send.
    MessageEnvelope startPlaybackSession(const pb::StartPlaybackRequest& request, const MessageEnvelope& envelope,
                                         const std::string& clientID);
    static MessageEnvelope startPlaybackErrorResponse(const MessageEnvelope& request, const std::string& message);
    // The session ID of a successful start response, or none.
    static std::optional<std::string> successfulStartSessionID(const MessageEnvelope& response);
    // Binds the client's start token to the new session; true when the client already cancelled.
    bool bindPlaybackStartToken(const std::string& clientID, const std::string& token, const std::string& sessionID);
    void abandonUndeliveredPlaybackSession(const std::string& clientID, const std::string& sessionID,
                                           const std::string& token);
    MessageEnvelope handleStopPlaybackRequest(const pb::StopPlaybackRequest& request, const MessageEnvelope& envelope,
                                              const std::string& clientID);
    MessageEnvelope handleStartVideoPlaybackRequest(const pb::StartPlaybackRequest& request,
                                                    const MessageEnvelope& envelope, const std::string& clientID,
                                                    const std::string& absolutePath,
                                                    const std::optional<ResolvedFile>& resolved,
                                                    const std::optional<ProfileContentSessionMetadata>& profileContent);
    // An HLS start of a local file (ServerMessageHandlers+PlaybackHLS.cpp): the answer carries the
    // playlist address on the HLS file server.
    MessageEnvelope handleStartHLSPlaybackRequest(const pb::StartPlaybackRequest& request,
                                                  const MessageEnvelope& envelope, const std::string& clientID,
                                                  const std::string& absolutePath,
                                                  const std::optional<ProfileContentSessionMetadata>& profileContent);
    // Stops the HLS session with this ID; none when no HLS session has it.
    std::optional<pb::StopPlaybackResponse> stopHLSPlaybackSession(const std::string& sessionID,
                                                                   const std::string& clientID,
                                                                   const std::optional<std::string>& profileHint);
    static std::string hlsPlaylistURL(const std::string& host, uint16_t port, const std::string& sessionID);
    // A video file on remote storage, read through its provider into a private decode.
    MessageEnvelope handleStartStreamingVideoPlaybackRequest(
        const pb::StartPlaybackRequest& request, const MessageEnvelope& envelope, const std::string& clientID,
        const ResolvedFile& resolved, const std::string& absolutePath,
        const std::optional<ProfileContentSessionMetadata>& profileContent);

    // Audio-only playback (ServerMessageHandlers+PlaybackAudio.cpp; the two records are defined in
    // server/AudioOnlyPlayback.h).
    struct AudioOnlyPlaybackSource;
    struct AudioOnlyPlaybackStartOutcome;
    // One audio file of a local library folder (also a video container without video tracks).
    MessageEnvelope handleStartAudioPlaybackRequest(const pb::StartPlaybackRequest& request,
                                                    const MessageEnvelope& envelope, const std::string& clientID,
                                                    const std::string& absolutePath,
                                                    const std::optional<ProfileContentSessionMetadata>& profileContent);
    // Stops the client's audio-only session found by the stop request and starts its listening-time
    // record; the stop response.
    MessageEnvelope stopAudioSession(const MessageEnvelope& envelope, const std::string& sessionID,
                                     const std::string& clientID, const std::optional<std::string>& profileIDHint,
                                     const std::shared_ptr<GStreamerAudioSession>& session);
    // The start shared by every sound-only source: negotiates codec and pacing, starts and
    // registers the session, launches its stream behind a start barrier and builds the response
    // (which the caller sends). Never throws.
    AudioOnlyPlaybackStartOutcome startAudioOnlyPlaybackSession(
        const pb::StartPlaybackRequest& request, const MessageEnvelope& envelope, const std::string& clientID,
        const AudioOnlyPlaybackSource& source, const std::optional<ProfileContentSessionMetadata>& profileContent);
    // Delivers one audio-only session to its client once the start barrier opens: its
    // initialisations, then its samples (one message each, or in batches), then the end of stream;
    // records the listening time and removes the session. Blocks; never throws.
    void streamAudioToClient(std::shared_ptr<GStreamerAudioSession> audioSession,
                             std::shared_ptr<EncodeOutputStream<pb::StreamInitialization>> initStream,
                             std::shared_ptr<EncodeOutputStream<pb::AudioSampleData>> audioSampleStream,
                             std::shared_ptr<ClientConnection> clientConnection, const std::string& clientID,
                             const std::string& sessionID, std::shared_ptr<PlaybackStreamStartBarrier> startBarrier,
                             bool batchDelivery);
    // "playback_transition=start …" with the detail after one blank (none when it is empty).
    static std::string startTransitionLine(const std::string& from, const std::string& to,
                                           const std::string& outcome, const std::string& sessionID,
                                           const std::string& clientID, const std::string& detail);
    // AAC when the client asks for it and an AAC encoder can be built, PCM otherwise.
    static pb::AudioCodec negotiatedOutputAudioCodec(pb::AudioCodecPreference requested);
    // The frame delivery a start asked for: batched, else one frame per message.
    static pb::VideoFrameDelivery requestedFrameDelivery(const pb::StartPlaybackRequest& request);
    // The transport profile a start asked for: the conservative relay, else normal.
    static pb::PlaybackTransportProfile requestedTransportProfile(const pb::StartPlaybackRequest& request);
    // The client's WebSocket connection, if it is connected through the WebSocket server.
    std::shared_ptr<ClientConnection> webSocketConnection(const std::string& clientID) const;
    // The profile a session is registered for, from the request's allowed profile content.
    static std::optional<SessionProfileContent> sessionProfileContent(
        const std::optional<ProfileContentSessionMetadata>& profileContent);

    // Delivers one transcoded session's streams to its client once the start barrier opens, then
    // sends the end of stream and removes the session.
    void streamRawFramesToClient(std::shared_ptr<TranscodingSessionFacade> session,
                                 pb::VideoFrameDelivery videoFrameDelivery, EncodeOutputStreams streams,
                                 std::shared_ptr<ClientConnection> clientConnection, const std::string& clientID,
                                 const std::string& sessionID, pb::PlaybackTransportProfile transportProfile,
                                 std::shared_ptr<PlaybackStreamStartBarrier> startBarrier);
    // HEVC when the client leaves the choice open or asks for it and a hardware HEVC encoder is
    // present; H.264 otherwise.
    pb::CodecPreference negotiateVideoCodec(pb::CodecPreference requested) const;
    // The start of one title of a Blu-ray folder ("#bdmv" paths): the disc's title information in
    // place of probing, a disc session registered, started and handed to its stream.
    MessageEnvelope handleStartBDMVPlaybackRequest(const pb::StartPlaybackRequest& request,
                                                   const MessageEnvelope& envelope, const std::string& clientID,
                                                   const BDMVPathInfo& bdmvInfo,
                                                   const std::optional<ProfileContentSessionMetadata>& profileContent);
    // The Blu-ray twin of streamRawFramesToClient: realtime only, no flow credits, no bitrate
    // controller; the watch time goes to the disc folder.
    void streamBDMVFramesToClient(std::shared_ptr<GStreamerBlurayTranscodingSession> session,
                                  pb::VideoFrameDelivery videoFrameDelivery, EncodeOutputStreams streams,
                                  std::shared_ptr<ClientConnection> clientConnection, const std::string& clientID,
                                  const std::string& sessionID, pb::PlaybackTransportProfile transportProfile,
                                  std::shared_ptr<PlaybackStreamStartBarrier> startBarrier);
    struct StreamDeliveryRun;
    // The delivery run both drivers share, told apart by `run`.
    void deliverStreamToClient(const StreamDeliveryRun& run, pb::VideoFrameDelivery videoFrameDelivery,
                               EncodeOutputStreams streams, std::shared_ptr<ClientConnection> clientConnection,
                               const std::string& clientID, const std::string& sessionID,
                               std::shared_ptr<PlaybackStreamStartBarrier> startBarrier);
    // Watch time of an ended session, once per session, for the owning client's profile (or the
    // hinted one) by the media kind its play history gives the file.
    void recordWatchStatsByMediaPathIfNeeded(const std::string& sessionID, const std::string& clientID,
                                             const std::optional<std::string>& profileIDHint,
                                             const std::string& absolutePath, double watchTimeSeconds,
                                             const std::string& context);
    void persistWatchStatsOnce(const std::string& sessionID, const std::string& clientID,
                               const std::string& profileID, const std::string& mediaType, double watchTimeSeconds,
                               const std::string& context);
    std::optional<std::string> watchStatsProfileID(const std::string& clientID, const std::string& sessionID,
                                                   const std::string& context);
    // The hint trimmed when it is not blank, else the profile of the client's session.
    std::optional<std::string> hintedOrActiveProfileID(const std::optional<std::string>& profileIDHint,
                                                       const std::string& clientID, const std::string& sessionID,
                                                       const std::string& context);
    // Listening time of an audio-only session: nothing for a radio station, by media path for
    // podcast and YouTube episodes, as music for every other file (for the hinted profile, else the
    // owning client's).
    void recordAudioWatchStats(const std::string& sessionID, const std::string& clientID,
                               const std::optional<std::string>& profileIDHint, const std::string& filePath,
                               double watchTimeSeconds, const std::string& context);
    static std::string watchStatsLine(const std::string& context, const std::string& sessionID,
                                      const std::string& clientID);
    // Collects frames into batches bounded by the policy's wall time, frame count, bytes and media
    // time, sends them through `sendBatch` (which throws on failure) and paces relay streams.
    void streamVideoFramesBatched(const std::function<void(int64_t)>& releaseVideoFlowCredits,
                                  EncodeOutputStream<pb::VideoFrameData>& videoFrameStream,
                                  const VideoFrameBatchingPolicy& policy, const std::stop_token& stop,
                                  const std::string& idPair,
                                  const std::function<void(pb::VideoFrameBatch)>& sendBatch);
    // Registers the session's bitrate controller (bounds from the output size and the source's
    // bitrate); lowers the encoder at once when the ceiling is below the usual start.
    void createABRController(const std::string& sessionID, const std::string& label, int outputWidth,
                             int outputHeight, std::optional<int64_t> sourceVideoBitrateBps, bool isLiveSource);
    std::shared_ptr<AdaptiveBitrateController> removeABRController(const std::string& sessionID);
    // What goes with a session the session registry dropped: its bitrate controller and its start
    // token.
    void playbackSessionRemoved(const std::string& sessionID);
    // Retunes the reporting client's own session; never answered.
    std::optional<MessageEnvelope> handlePlaybackStatusReport(const pb::PlaybackStatusReport& report,
                                                              const MessageEnvelope& envelope,
                                                              const std::string& clientID);
    // A stream-data envelope for the session (the trimmed session ID as correlation).
    MessageEnvelope createStreamEnvelope(const std::string& sessionID, bool isEof, const std::string& event) const;
    const std::shared_ptr<PlaybackStartRegistry>& playbackStartRegistry() const { return playbackStartRegistry_; }
    const std::shared_ptr<PlaybackStreamStartBarrierRegistry>& playbackStreamStartBarriers() const {
        return playbackStreamStartBarriers_;
    }
    const std::shared_ptr<TranscodingSessionManager>& transcodingSessionManager() const {
        return transcodingSessionManager_;
    }
    const std::shared_ptr<NativeMediaHTTPService>& nativeMediaService() const { return nativeMediaService_; }

    // --- Web playback (ServerMessageHandlers+WebPlayback.cpp) ------------------------------------

    MessageEnvelope handleWebPlaybackPlanRequest(const pb::WebPlaybackPlanRequest& request,
                                                 const MessageEnvelope& envelope, const std::string& clientID);
    // Starts the web playback in a task of its own, which sends the response itself; answers none.
    std::optional<MessageEnvelope> handleStartWebPlaybackRequest(const pb::StartWebPlaybackRequest& request,
                                                                 const MessageEnvelope& envelope,
                                                                 const std::string& clientID);
    // The start itself; throws only for an unexpected error.
    MessageEnvelope buildStartWebPlaybackResponse(const pb::StartWebPlaybackRequest& request,
                                                  const MessageEnvelope& envelope, const std::string& clientID);
    // Records the browser's report for its own session; never answered.
    std::optional<MessageEnvelope> handleWebPlaybackStatusReport(const pb::WebPlaybackStatusReport& report,
                                                                 const MessageEnvelope& envelope,
                                                                 const std::string& clientID);
    struct PreparedWebPlaybackStart {
        std::string absolutePath;
        ResolvedFile resolved;
        pb::NativeSourceMediaCharacteristics source;
        pb::SourceFileFingerprint fingerprint;
    };
    // Throws WebHLSError ("WebPlayback") for its own refusals; provider and metadata errors pass.
    PreparedWebPlaybackStart prepareWebPlaybackStart(const std::string& virtualPath,
                                                     const std::optional<pb::SourceFileFingerprint>& expected,
                                                     int32_t videoTrackIndex, int32_t audioTrackIndex,
                                                     const pb::BrowserHlsCapabilities& browserCapabilities);
    // The live probe of the file, else what the catalogue stored; throws the probe's error.
    pb::FileMetadataResponse webPlaybackMetadataForVirtualPath(const std::string& virtualPath,
                                                               const ResolvedFile& resolved);
    static pb::WebPlaybackPlanResponse makeWebPlaybackPlanErrorResponse(const std::string& path,
                                                                        const std::string& message);
    static pb::NativeSourceMediaCharacteristics webPlaybackSourceCharacteristics(
        const std::string& virtualPath, const std::string& providerPath, const FileProviderInfo& fileInfo,
        const pb::FileMetadataResponse& metadata);
    static std::string webPlaybackContainerExtension(std::string_view path);
    // Copies a remote source locally, then creates and starts the transcode session.
    static StartedWebHLSPlaybackSession startWebHLSPlayback(const WebHLSPlaybackStartContext& context);
    const std::shared_ptr<WebMediaResourceRegistry>& webMediaRegistry() const { return webMediaRegistry_; }
    // The stop of the client's own web playback: its position (the browser's last report, else the
    // transcode's), the removal, and its watch time.
    MessageEnvelope stopWebHLSPlaybackSession(const MessageEnvelope& envelope,
                                              const WebHLSPlaybackSessionAccounting& session,
                                              const std::string& clientID,
                                              const std::optional<std::string>& profileHint);

    // The mechanism's name in lower camel case ("directFile", "remuxHls", ...), for log lines.
    static std::string nativeMechanismName(pb::NativePlaybackMechanism mechanism);
    // The stop of the client's own native playback: its position (the player's last report, else
    // the start offset), the removal (which releases what the session holds) and its watch time.
    MessageEnvelope stopNativePlaybackSession(const MessageEnvelope& envelope,
                                              const NativePlaybackSessionAccounting& native,
                                              const std::string& clientID,
                                              const std::optional<std::string>& profileHint);

    // --- Shared helpers --------------------------------------------------------------------------

    // The response to `request`: a new request identifier, the control-response type, the
    // request's identifier as correlation, end of stream set, `response` as the payload.
    template <class Response>
    static MessageEnvelope makeResponseEnvelope(const MessageEnvelope& request, Response response) {
        MessageEnvelope envelope = responseHeader(request);
        envelope.set(std::move(response));
        return envelope;
    }
    // A stream-data envelope for a session: no request identifier, the session identifier
    // (trimmed of white space and line breaks) as correlation, `isEof` and `message` as the
    // payload. An empty identifier is logged as an error naming `event`; the envelope is still made.
    template <class Payload>
    MessageEnvelope createStreamEnvelope(std::string_view sessionID, Payload message, bool isEof,
                                         std::string_view event) const {
        MessageEnvelope envelope = streamEnvelopeHeader(sessionID, isEof, event);
        envelope.set(std::move(message));
        return envelope;
    }
    MessageEnvelope streamEnvelopeHeader(std::string_view sessionID, bool isEof, std::string_view event) const;
    // True when the client has an authenticated session whose device is a known administrator.
    bool isAdmin(const std::string& clientID) const;
    // The administrator flag of the known device with this identifier; false when none.
    bool isAdminDevice(const std::string& identifier) const;
    // The year written in parentheses in a title ("Heat (1995)" gives 1995).
    static std::optional<int> yearFromTitle(std::string_view title);
    // True when this call is the first to mark the session.
    bool markWatchStatsRecorded(const std::string& sessionID);

    // --- Library facts of a file named by its virtual path (best effort, never fail) ----------

    struct RatingsLookup {
        std::optional<std::string> contentRating;
        std::optional<int64_t> rottenTomatoesScore;
    };
    struct CreditsAndGenresLookup {
        std::optional<int64_t> year;
        std::vector<std::string> actors;
        std::vector<std::string> genres;
    };
    struct AlbumArtInfo {
        int64_t albumID = 0;
        std::string artworkURL;
    };
    std::optional<std::string> lookupOverview(const std::string& virtualPath);
    RatingsLookup lookupRatings(const std::string& virtualPath);
    CreditsAndGenresLookup lookupCreditsAndGenres(const std::string& virtualPath);
    std::optional<AlbumArtInfo> lookupAlbumArtInfo(const std::string& virtualPath);

    // Credentials for a device to join the server's tailnet; cached per device identifier.
    std::optional<TailnetClientCredentials> mintClientTailnetCredentials(const std::string& deviceIdentifier,
                                                                         const std::string& deviceName);
    // Sends the client one update notice when a newer server version is known, without waiting
    // for the write; it goes out after everything sent to the client before the call.
    void sendServerUpdateNotificationIfNeeded(const std::string& clientID);

    // --- Profile content ---------------------------------------------------------------------------

    const std::shared_ptr<ProfileContentAuthorizer>& profileContentAuthorizer() const {
        return profileContentAuthorizer_;
    }
    // The client's session when it is signed in. A request reads it once and hands the same copy
    // to activeProfileIDForProfileContent, so a session that ends in between is refused, never
    // answered unfiltered.
    std::optional<ClientSession> signedInSession(const std::string& clientID) const;
    // The active profile of a signed-in session (logs a warning when it has none).
    ActiveProfile activeProfileIDForProfileContent(const std::optional<ClientSession>& session,
                                                   const std::string& clientID, const std::string& context) const;
    ActiveProfile activeProfileIDForProfileContent(const std::string& clientID, const std::string& context) const;
    // The refusal text of a gate failure.
    static const char* profileContentFailureText(ProfileContentAccessFailure failure);
    // May the profile use this content? Every error refuses (failed closed); refusals are logged
    // with the asking context.
    bool isProfileContentAllowed(const std::string& profileID, const ProfileContentReference& reference,
                                 ProfileContentAuthorizationIntent intent, const std::string& context) const;
    // The playback-side authorization of a playback start or source-file copy: refused, allowed
    // with the metadata to tag the new session with (so a later policy change can judge it again),
    // or neither without a signed-in session or an authorizer.
    ProfileContentAccessResult authorizeProfileContent(const std::string& clientID,
                                                       const ProfileContentReference& reference,
                                                       ProfileContentAuthorizationIntent intent,
                                                       const std::string& context) const;
    bool isPhotosContentAllowed(const std::string& profileID, const std::string& context) const;
    bool isCameraContentAllowed(const std::string& profileID, const std::string& context) const;
    bool isIPTVContentAllowed(const std::string& profileID, const std::string& context) const;
    // A scheduled channel entry, by its catalogue item or (for a movie without one) its file path.
    bool isProgramItemVisible(const ChannelMediaId& mediaId, const std::string& filePath, const std::string& profileID,
                              const std::string& context) const;

    // --- Profile filters (ServerMessageHandlers+ProfileContentFiltering.cpp) -----------------------
    // Every filter judges items one at a time through isProfileContentAllowed and never fails
    // towards its caller; a filter that reduces a detail answers none when nothing is left.

    // False without an authorizer, a stored policy or enabled restrictions; true when the policy
    // cannot be read.
    bool profileContentRestrictionsAreActive(const std::string& profileID) const;
    // The first file of the title that the profile may see, in the store's file order.
    std::optional<FileKey> firstVisibleMovieFileKey(const std::string& profileID, int64_t movieID) const;
    std::optional<FileKey> firstVisibleEpisodeFileKey(const std::string& profileID, int64_t episodeID) const;
    // The first visible file of the first visible episode, in season and episode order.
    std::optional<FileKey> firstVisibleShowFileKey(const std::string& profileID, int64_t showID) const;
    // Whole categories that are not library files.
    bool isYouTubeContentAllowed(const std::string& profileID, const std::string& context) const;
    bool isPodcastContentAllowed(const std::string& profileID, const std::string& context) const;
    bool isRadioContentAllowed(const std::string& profileID, const std::string& context) const;

    // Lists keep their order; a kept item gets the first file the profile may see, else its own.
    std::vector<std::pair<Movie, std::optional<FileKey>>> visibleMovieItems(
        const std::vector<std::pair<Movie, std::optional<FileKey>>>& items, const std::string& profileID,
        const std::string& context) const;
    std::vector<std::pair<Show, std::optional<FileKey>>> visibleShowItems(
        const std::vector<std::pair<Show, std::optional<FileKey>>>& items, const std::string& profileID,
        const std::string& context) const;
    std::vector<EpisodeItem> visibleEpisodeItems(const std::vector<EpisodeItem>& items, const std::string& profileID,
                                                 const std::string& context) const;
    // The technical file search's matches that the profile may see, page by page (500 a page)
    // until `limit` results were scanned. Throws the store's error when a page cannot be read.
    std::vector<FileSearchResult> visibleFileSearchResults(const FileSearchQuery& query, FilesDataStore& dataStore,
                                                           const std::string& profileID, int64_t limit,
                                                           ProfileFileAuthorizationMemo* memo) const;

    std::optional<MovieDetailResult> visibleMovieDetail(const MovieDetailResult& detail,
                                                        const std::string& profileID) const;
    std::optional<EpisodeDetailResult> visibleEpisodeDetail(const EpisodeDetailResult& detail,
                                                            const std::string& profileID) const;
    std::optional<ShowDetailResult> visibleShowDetail(const ShowDetailResult& detail,
                                                      const std::string& profileID) const;
    std::optional<AlbumDetailResult> visibleAlbumDetail(const AlbumDetailResult& detail,
                                                        const std::string& profileID) const;
    std::optional<ArtistDetailResult> visibleArtistDetail(const ArtistDetailResult& detail,
                                                          const std::string& profileID) const;
    // One song entry: by its file when it has one (context + ".songFile"), else by the song
    // (context + ".song"); neither: not visible.
    bool isSongVisible(const std::optional<int64_t>& songID, const std::optional<FileKey>& fileKey,
                       const std::string& profileID, const std::string& context) const;

    // The six counts as the profile sees the library. Throws when a list read of the walk fails.
    LibraryStats visibleLibraryStats(const LibraryStats& stats, const std::string& profileID,
                                     DataStore& dataStore) const;
    bool isPlayHistoryRecordVisible(const PlayHistoryRecord& record, const std::string& profileID) const;
    bool isPlaylistItemVisible(const PlaylistItemRecord& item, const std::string& profileID, DataStore& dataStore,
                               const std::string& context) const;

    // Clears what a profile's old policy decided: its cached snapshot, the playback sessions and
    // copy streams it no longer allows. Never throws.
    ProfilePolicyInvalidationSummary invalidateProfilePolicyDependentState(const std::string& profileID);
    // Decides a running session again under its profile's current policy: true when it must stop
    // (refused, or the decision failed).
    bool shouldStopProfileContentSession(const ProfileContentSessionMetadata& metadata, const std::string& context) const;
    // Stops the profile's playback sessions and copy streams that its current policy refuses;
    // answers their identifiers.
    std::vector<std::string> stopDisallowedPlaybackSessions(const std::string& profileID);
    std::vector<std::string> stopDisallowedSourceFileStreams(const std::string& profileID);
    // Whether a restricted profile can see something in the folder (verdicts kept 60 seconds).
    bool shouldIncludeBrowseDirectory(const std::string& profileID, const std::string& virtualPath,
                                      const std::string& context);
    // The folder's listing for the visibility scan, retried once after renewing a local
    // location's access; none when it cannot be listed.
    std::optional<std::pair<ResolvedFile, std::vector<FileEntry>>> browseVisibilityListing(
        const std::string& virtualPath);
    // Renews the access of the local location of a virtual path; true when it was renewed (the
    // path mapper's caches are emptied then).
    bool refreshLocalLocationAccess(const std::string& virtualPath);
    // The catalogue link of the indexed file at a virtual path; none when there is none.
    std::optional<LibraryLinkInfo> lookupLibraryInfo(const std::string& virtualPath);
    // Folders first, then by name in file-browser order; stable.
    static void sortDirectoryEntries(std::vector<pb::DirectoryEntry>& entries);

    // --- Thumbnails (ServerMessageHandlers+Thumbnails.cpp) --------------------------------------

    static constexpr const char* kInvalidThumbnailPath = "Access denied: invalid virtual path";
    static constexpr const char* kThumbnailGenerationFailedPrefix = "Failed to generate thumbnail: ";

    // One picture named by its path: refused, answered from the disk cache, or (nothing returned)
    // answered later by a task of its own. Never throws for a request it knows how to route; a
    // kind whose source is not part of this build is answered as unsupported.
    std::optional<MessageEnvelope> handleThumbnailRequest(const pb::ThumbnailRequest& request,
                                                          const MessageEnvelope& envelope, const std::string& clientID);
    // The frames of many offsets of one video, one answer per offset, the last one ending the
    // stream. Answered by a task of its own; nothing is returned.
    std::optional<MessageEnvelope> handleBatchThumbnailRequest(const pb::BatchThumbnailRequest& request,
                                                               const MessageEnvelope& envelope,
                                                               const std::string& clientID);
    // A picture file scaled into the requested box as JPEG, with its capture date and place when
    // asked for; cached under "image|" + path.
    MessageEnvelope handleImageThumbnailRequest(const pb::ThumbnailRequest& request, const MessageEnvelope& envelope);
    // A photo-library asset ("__photos__/asset/" + its identifier) as rendered by the photo
    // library, with its capture date and place when asked for; cached under "photos|" + id.
    MessageEnvelope handleiCloudPhotoThumbnailRequest(const pb::ThumbnailRequest& request,
                                                      const MessageEnvelope& envelope);

    // Runs the operation on the request workers and sends its answer to the client; a failed or
    // impossible delivery is logged and dropped.
    void deliverResponseInBackground(const std::string& clientID, std::function<MessageEnvelope()> operation);
    // The artwork of the album of an audio file, from the cache or loaded from its location.
    MessageEnvelope handleAlbumArtThumbnailRequest(const pb::ThumbnailRequest& request,
                                                   const MessageEnvelope& envelope);
    // The bytes at an art location: a web address (public hosts only, bounded, must decode as an
    // image) or a local file. Throws with a description on failure.
    static std::string loadAlbumArtData(const std::string& location);
    // An image answer: the request's path, the bytes and the requested box as the size.
    static pb::ThumbnailResponse thumbnailImage(const pb::ThumbnailRequest& request, std::string bytes);
    // An error answer: the request's path and the message, nothing else.
    static pb::ThumbnailResponse thumbnailFailure(const std::string& path, const std::string& message);
    // The cache key text: identity, offset (shortest decimal, always with a fraction), box and
    // quality joined by "|".
    static std::string thumbnailCacheKeyText(std::string_view identity, double offsetSeconds, int32_t maxWidth,
                                             int32_t maxHeight, int32_t quality);
    // The cache key of a key text: its SHA-256 in 64 lower-case hexadecimal digits.
    static std::string thumbnailCacheDigest(std::string_view keyText);
    // Stores the bytes under the cache key (the digest), replacing an earlier entry; readers never
    // see a partly written file. Throws std::filesystem::filesystem_error when it cannot.
    void saveThumbnailToCache(const std::string& bytes, const std::string& cacheKey) const;
    // The cached bytes under the key; none when there is no file, it is empty, or it cannot be
    // read (logged as `readFailurePrefix` + the error).
    std::optional<std::string> readCachedThumbnail(const std::string& cacheKey,
                                                   std::string_view readFailurePrefix) const;
    // One frame of a local video file as JPEG; the caller holds the generation turn. Throws the
    // generator's error.
    std::string generateThumbnail(const std::string& path, double offsetSeconds, int32_t maxWidth, int32_t maxHeight,
                                  int32_t quality);
    // Generates the frame of a cache miss (local or remote file) in its turn, stores it and sends
    // the answer to the client; every failure becomes a failure answer.
    void generateFileFrameThumbnail(const std::string& absolutePath, const pb::ThumbnailRequest& request,
                                    const std::string& cacheKey, const MessageEnvelope& envelope,
                                    const std::string& clientID);

    // The cached frames of a batch, then (unless cache-only) the uncached ones generated in one
    // pipeline in the generation turn; each answer in an envelope of its own, the last one ending
    // the stream. Never throws.
    void processBatchThumbnails(const pb::BatchThumbnailRequest& request, const MessageEnvelope& envelope,
                                const std::string& clientID, const std::string& absolutePath);
    // The cache key of one offset of a batch (the file-frame key of the request's path).
    static std::string batchThumbnailCacheKey(const pb::BatchThumbnailRequest& request, double offset);
    // Sends one batch answer; dropped without a coordinator. A failed send is ignored unless
    // `rethrow` is set.
    void sendBatchThumbnailAnswer(const MessageEnvelope& envelope, const std::string& clientID,
                                  pb::BatchThumbnailResponse response, bool isEof, bool rethrow = false);

    // --- Remote artwork (ServerMessageHandlers+RemoteArtwork.cpp, +WebImages.cpp) ---------------

    static constexpr const char* kThumbnailRequestCancelled = "Thumbnail request cancelled";
    // Answers from the cached JPEG of `cacheKey`, else downloads the first candidate that passes the
    // policy, scales it to the request's box, caches and answers it. Never throws.
    MessageEnvelope serveRemoteArtwork(const pb::ThumbnailRequest& request, const MessageEnvelope& envelope,
                                       const std::vector<std::string>& imageURLs, const std::string& cacheKey,
                                       const std::string& logLabel, const std::string& kind,
                                       const BoundedRemoteImageFetcher::Policy& policy,
                                       std::stop_token stopToken = {});
    // "podcast-subscription-poster:" + id: the feed's artwork, else the subscription's show poster.
    MessageEnvelope handlePodcastSubscriptionPosterThumbnailRequest(const pb::ThumbnailRequest& request,
                                                                    const MessageEnvelope& envelope,
                                                                    std::stop_token stopToken = {});
    // "podcast:" + episode id: the episode's artwork, else its subscription's, else that show's poster.
    MessageEnvelope handlePodcastThumbnailRequest(const pb::ThumbnailRequest& request,
                                                  const MessageEnvelope& envelope, std::stop_token stopToken = {});
    // The poster URL of a show; none when the show is missing or its lookup fails.
    std::optional<std::string> showPosterURL(int64_t showID);
    // "youtube-subscription-poster:" + id [+ "#" + fingerprint of the poster URL].
    MessageEnvelope buildYouTubeSubscriptionPosterResponse(const pb::ThumbnailRequest& request,
                                                           const MessageEnvelope& envelope,
                                                           std::stop_token stopToken = {});
    // The stored poster when usable, else one Data API lookup (stored when nothing was stored).
    std::optional<std::string> resolveYouTubeSubscriptionPosterURL(const YouTubeSubscriptionRecord& subscription,
                                                                   std::stop_token stopToken = {});
    std::optional<std::string> fetchFreshYouTubeSubscriptionPosterURL(const YouTubeSubscriptionRecord& subscription);
    void persistYouTubeSubscriptionPosterURL(const std::string& url, const YouTubeSubscriptionRecord& subscription,
                                             std::stop_token stopToken = {});
    // "youtube:" + episode id: the video's ready-made thumbnails (portrait first for a Short).
    MessageEnvelope buildYouTubeThumbnailResponse(const pb::ThumbnailRequest& request,
                                                  const MessageEnvelope& envelope, std::stop_token stopToken = {});
    // "radio:" + station id: the station's saved artwork; no image and no error when it has none.
    MessageEnvelope handleRadioThumbnailRequest(const pb::ThumbnailRequest& request, const MessageEnvelope& envelope,
                                                std::stop_token stopToken = {});
    // "iptv-logo:" + channel id: the channel's logo; failed downloads are remembered ten minutes.
    MessageEnvelope handleIPTVLogoThumbnailRequest(const pb::ThumbnailRequest& request,
                                                   const MessageEnvelope& envelope);
    // A "https://" image on the allowed image hosts, passed through as downloaded.
    MessageEnvelope handleExternalImageThumbnailRequest(const pb::ThumbnailRequest& request,
                                                        const MessageEnvelope& envelope);
    // "__person__/" + name: the person's photo from the catalogue's TMDB address.
    MessageEnvelope handlePersonPhotoThumbnailRequest(const std::string& personName,
                                                      const pb::ThumbnailRequest& request,
                                                      const MessageEnvelope& envelope);

    // --- Intro boundaries (ServerMessageHandlers+IntroBoundaries.cpp) ---------------------------

    // A detected intro of the episode of a file; "no intro" is false with both seconds 0.
    struct ResolvedIntroBoundaries {
        bool hasIntro = false;
        double introStartSeconds = 0;
        double introEndSeconds = 0;
    };
    // The intro of the episode linked to the file at the path; "no intro" whenever anything is
    // missing or fails. Never throws.
    ResolvedIntroBoundaries lookupIntroBoundaries(const std::string& virtualPath);
    // Writes all three intro fields of a playback start answer.
    static void setIntroBoundaries(pb::StartPlaybackResponse& response, const ResolvedIntroBoundaries& boundaries);

    // --- Lyrics (ServerMessageHandlers+Lyrics.cpp) ------------------------------------------------

    // What is known of a song's file; all absent when nothing was found.
    struct ResolvedSongInfo {
        std::optional<std::string> title;
        std::optional<std::string> artist;
        std::optional<std::string> album;
        std::optional<double> durationSeconds;
    };
    // Synced and plain lyrics of a song named by the request, or by its file when title or
    // artist is missing. Every outcome is a response.
    MessageEnvelope handleLyricsRequest(const pb::LyricsRequest& request, const MessageEnvelope& envelope,
                                        const std::string& clientID);
    // The song of a virtual path from the catalogue, else from the file's tags. Never fails.
    ResolvedSongInfo resolveSongInfo(const std::string& filePath);

    // --- Album covers (ServerMessageHandlers+AlbumArtwork.cpp) -----------------------------------

    // One downloadable size of an artwork: "250", "500", "1200" or "original".
    struct CoverArtVariant {
        std::string label;
        std::string url;
    };
    // "coverart:" + artwork id: the scaled JPEG from the cache, a refusal, or (nothing returned)
    // the image fetched, scaled and cached in the background.
    std::optional<MessageEnvelope> handleCoverArtThumbnailRequest(const pb::ThumbnailRequest& request,
                                                                  const MessageEnvelope& envelope,
                                                                  const std::string& clientID);
    pb::ThumbnailResponse fetchScaleAndCacheCoverArt(const AlbumArtwork& artwork, const pb::ThumbnailRequest& request,
                                                     const std::string& sizedCacheKey);
    // The source image of the variant: cached, else downloaded from the cover art hosts and cached.
    std::optional<std::string> coverArtSourceData(int64_t artworkID, const CoverArtVariant& variant);
    // The smallest pre-sized image that covers the dimension; "original" above 1200 or at 0.
    static CoverArtVariant selectCoverArtVariant(const AlbumArtwork& artwork, int32_t maxDimension);
    // The image scaled so its longer side is at most maxPixelSize, as JPEG; the input unchanged
    // when maxPixelSize is 0 or less or the image cannot be scaled.
    static std::string scaleCoverArt(const std::string& bytes, int32_t maxPixelSize, int32_t quality);
    // An https URL on the cover art archive's or the archive's hosts.
    static bool isAllowedCoverArtURL(const std::string& url);

    // A folder path followed by "#bdmv", optionally ":title" and a decimal number.
    static bool isBlurayPath(std::string_view path);

    // --- Blu-ray title frames (ServerMessageHandlers+BDMVThumbnails.cpp) -------------------------

    // The title of a disc folder that a "#bdmv" path names: the one with the path's number, else
    // with the disc's main title number (titles of at least two minutes are offered); with
    // `firstWhenMissing` the first listed title stands in for a number the disc does not list.
    struct BlurayTitleChoice {
        enum class Failure { cannotOpen, noTitles, titleNotFound };
        std::optional<Failure> failure;
        uint32_t wanted = 0;
        BlurayTitleInfo title;
    };
    static BlurayTitleChoice chooseBlurayTitle(const std::string& discPath, std::optional<uint32_t> titleIndex,
                                               bool firstWhenMissing);

    // The clip stream file of the title that plays at `seconds` along the title and the time
    // inside that file (from the file's start); beyond the end, a second before the last clip's
    // end. An empty path for a title without clips.
    static std::pair<std::string, double> bdmvClipPosition(const std::string& discPath, const BlurayTitleInfo& title,
                                                           double seconds);
    // One frame of a title ("#bdmv" paths), answered directly: refused, from the cache, or
    // generated in its turn and cached (a frame that cannot be cached fails).
    MessageEnvelope handleBDMVThumbnailRequest(const pb::ThumbnailRequest& request, const MessageEnvelope& envelope);
    // The uncached offsets of a Blu-ray batch, one frame per generation turn, each answered with
    // its frame or its failure; the last one ends the stream.
    void generateBDMVBatchThumbnails(const pb::BatchThumbnailRequest& request, const MessageEnvelope& envelope,
                                     const std::string& clientID, const std::string& discPath,
                                     std::optional<uint32_t> titleIndex, const std::vector<double>& uncached,
                                     int cachedCount);

    // --- Technical metadata formatting (ServerMessageHandlers+Metadata.cpp) ----------------------

    // The picture size of a Blu-ray video stream's resolution label ("1080i" → 1920 × 1080); 0 × 0
    // for none or an unknown label. Labels compare exactly.
    static std::pair<int32_t, int32_t> videoDimensions(const std::optional<std::string>& resolutionLabel);
    // The channel count of a Blu-ray audio stream's layout label ("5.1" → 6); 0 for none or an
    // unknown label ("combo", "unknown").
    static int32_t channelCount(const std::optional<std::string>& layoutName);
    // The folder a file lies in, skipping disc-structure folders ("BDMV", "STREAM", "VIDEO_TS");
    // the nearest folder when all are skipped; empty for a path without folder.
    static std::string sourceDisplayContext(const std::string& path);
    // Whether the file now (`current`, made by sourceFileFingerprint) is the version the client
    // expects: each field is compared only where both sides know it (the size where the expected
    // one does); the type never.
    static bool sourceFileFingerprintMatches(const pb::SourceFileFingerprint& expected,
                                             const pb::SourceFileFingerprint& current);
    // "12.34Mbps"; "0.00Mbps" for a time that is not a positive finite number.
    static std::string formatTransferRate(int64_t bytes, double seconds);

    // --- Blu-ray file metadata (ServerMessageHandlers+FileMetadata.cpp) --------------------------

    // The tracks, chapters, duration and size of one title of a Blu-ray folder, read from the
    // disc, completed from the library. Every outcome is a response.
    MessageEnvelope handleBDMVFileMetadataRequest(const pb::FileMetadataRequest& request,
                                                  const MessageEnvelope& envelope, const BDMVPathInfo& bdmvInfo);
    // The title's chapters in start order, titled "Chapter " + position; a chapter without
    // duration lasts to the next start (the last one to the title's end, never negative).
    // `details` receives the log text of the chapters as the disc gives them.
    static std::vector<pb::ChapterInfo> bdmvChapters(const BlurayTitleInfo& title, std::string* details = nullptr);
    // Blu-ray titles shorter than this are not offered (metadata, playback, thumbnails).
    static constexpr uint32_t kMinimumBlurayTitleSeconds = 120;

    // --- File metadata (ServerMessageHandlers+FileMetadata.cpp) ----------------------------------

    // A file's technical metadata: probed live, completed from the library, or answered from
    // what the scanner stored when the live probe fails. Every outcome is a response.
    MessageEnvelope handleFileMetadataRequest(const pb::FileMetadataRequest& request, const MessageEnvelope& envelope,
                                              const std::string& clientID);
    // The live probe with the virtual path as its path (enriched from the library when asked),
    // else the stored answer; throws the live probe's error when there is neither.
    // `fallbackKind` names the stored answer in the warning ("metadata", "web-playback metadata").
    pb::FileMetadataResponse extractMetadataForVirtualPath(const std::string& virtualPath, const ResolvedFile& resolved,
                                                           bool enrichWithLibrary,
                                                           std::string_view fallbackKind = "metadata");
    // The library's overview, rating, score, year, actors and genres over the response's own.
    void enrichWithLibraryMetadata(pb::FileMetadataResponse& response, const std::string& virtualPath);
    // The tracks, duration, size and location the catalogue stored for the file; none without
    // stored video or audio tracks. `failure` describes the failed live probe (for the log).
    std::optional<pb::FileMetadataResponse> indexedFileMetadataFallbackResponse(const std::string& virtualPath,
                                                                                const std::string& failure);

    // Compares a login password with the server password in constant time, over the
    // NFC-normalised texts.
    static bool passwordsMatch(std::string_view given, std::string_view expected);

private:
    explicit ServerMessageHandlers(Dependencies dependencies);

    static MessageEnvelope responseHeader(const MessageEnvelope& request);
    // Runs a throttled attempt on the coordinator's worker pool (at once when the coordinator is
    // gone); none without a coordinator, so the throttler runs it on its timer.
    std::function<void(std::function<void()>)> workerPoolRunner() const;
    // The last steps of choosing a profile whose pass code (if any) was accepted.
    MessageEnvelope finishChoosingProfile(const pb::ChooseProfileRequest& request, const MessageEnvelope& envelope,
                                          const std::string& clientID, const ClientSession& session,
                                          const Profile& profile);
    // The file row of a virtual path; none when the path does not parse or no row exists.
    std::optional<MediaFile> lookupMediaFile(const std::string& virtualPath);
    // The catalogue link of a file: a movie wins over an episode.
    struct CatalogueLink {
        bool isMovie = false;
        int64_t id = 0;
    };
    std::optional<CatalogueLink> catalogueLink(const std::string& virtualPath);

    // Browsing.
    struct BrowseScanBudget;
    struct LocalListingFailure {
        enum class Kind { folderMissing, enumerationFailed };
        Kind kind;
        std::string description;
    };
    pb::ListDirectoryResponse rootListing(const std::optional<std::string>& profileID);
    // Lists a local folder, once more after renewing its location's access when it cannot be read.
    MessageEnvelope localFolderListing(const ResolvedFile& folder, const pb::ListDirectoryRequest& request,
                                       const MessageEnvelope& envelope, const std::optional<std::string>& profileID);
    // One attempt of the local listing: the response, or why the folder could not be listed.
    std::variant<pb::ListDirectoryResponse, LocalListingFailure> listLocalFolder(
        const ResolvedFile& folder, const std::string& requestPath, const std::optional<std::string>& profileID);
    std::optional<ResolvedFile> refreshedLocalResolution(const std::string& virtualPath);
    MessageEnvelope remoteFolderListing(const ResolvedFile& folder, const pb::ListDirectoryRequest& request,
                                        const MessageEnvelope& envelope, const std::optional<std::string>& profileID);
    pb::DirectoryEntry fileEntry(const std::string& name, const std::string& path, int64_t size);
    int64_t blurayFolderSize(const std::string& absolutePath);
    bool hasVisibleBrowseDescendant(const std::string& profileID, const std::string& virtualPath,
                                    const StoredProfileAccessPolicy& policy,
                                    const std::vector<StoredProfileFolderRule>& folderRules,
                                    const std::string& context, BrowseScanBudget& budget);
    MessageEnvelope handlePhotosDirectoryRequest(const pb::ListDirectoryRequest& request,
                                                 const MessageEnvelope& envelope);
    UserDefaults& userDefaults() const;
    // The connection address of a client ("unknown" when none) and its resolved address.
    std::string connectionAddress(const std::string& clientID) const;
    std::string resolvedAddress(const std::string& clientID, const std::string& connectionAddress) const;

    // Dispatch by payload case.
    using CaseHandler = std::function<std::optional<MessageEnvelope>(ServerMessageHandlers&, const MessageEnvelope&,
                                                                     const std::string& clientID)>;
    static const std::unordered_map<int, CaseHandler>& builtHandlers();
    // Each area adds the request cases it handles.
    static void addThumbnailHandlers(std::unordered_map<int, CaseHandler>& handlers);
    static void addFileMetadataHandlers(std::unordered_map<int, CaseHandler>& handlers);
    static void addLyricsHandlers(std::unordered_map<int, CaseHandler>& handlers);
    static void addNativePlaybackHandlers(std::unordered_map<int, CaseHandler>& handlers);
    // What the starters share once their session value is built.
    struct NativeStartCommon;
    MessageEnvelope finishNativeStart(NativeStartCommon common, NativePlaybackSession session,
                                      const pb::NativeSourceMediaCharacteristics& source,
                                      const MessageEnvelope& envelope, const std::string& clientID,
                                      const std::optional<ProfileContentSessionMetadata>& profileContent);
    uint16_t startNativeMediaService() const;
    std::string nativeMediaHost(const std::string& clientID) const;
    std::optional<MessageEnvelope> dispatchCase(const MessageEnvelope& envelope, const std::string& clientID);
    // Queues a sign-in behind the earlier attempts from the same address (see AuthenticationThrottler).
    void submitLogin(const MessageEnvelope& envelope, const std::string& clientID,
                     const MessageRouter::Reply& reply);
    // Judges a sign-in from the given connection and resolved (throttle key) addresses.
    MessageEnvelope judgeLogin(const pb::LoginRequest& request, const MessageEnvelope& envelope,
                               const std::string& clientID, const std::string& connection,
                               const std::string& resolved);

    const std::weak_ptr<NetworkingCoordinator> coordinator_;
    const std::shared_ptr<ClientSessionManager> sessionManager_;
    const std::shared_ptr<SettingsManager> settingsManager_;
    const std::shared_ptr<DevicesManager> devicesManager_;
    const std::shared_ptr<DataStore> dataStore_;
    const std::shared_ptr<ServerStatusSnapshotProviding> serverStatusSnapshotProvider_;
    const std::shared_ptr<VirtualPathMapper> pathMapper_;
    UserDefaults* const userDefaults_;
    const bool adminDeviceInviteFeatureEnabled_;
    const std::function<void(const std::string&)> pendingInviteRemover_;
    const std::function<std::optional<std::string>()> userIdProvider_;
    const std::function<std::optional<std::string>()> identityTokenProvider_;
    const std::function<std::optional<std::string>()> tailnetNamespaceProvider_;
    const std::function<std::string()> serverInstanceIdProvider_;
    const TailnetPreAuthKeyRequester tailnetPreAuthKeyRequester_;
    const std::function<std::string()> serverNameProvider_;
    AppLogger logger_{"ServerMessageHandlers"};
    const std::shared_ptr<ProfileContentAuthorizer> profileContentAuthorizer_;
    const std::shared_ptr<LocationsManager> locationsManager_;
    const std::shared_ptr<FileAccessProviderFactory> fileAccessProviderFactory_;
    const std::shared_ptr<PhotosManager> photosManager_;
    const std::function<std::optional<std::string>(std::string_view)> localLocationAccessRefresher_;
    const std::function<std::vector<ProfileContentSessionRecord>()> profileContentPlaybackSessions_;
    const std::function<void(const std::string&)> playbackSessionStopper_;
    const std::function<std::vector<ProfileContentSessionRecord>()> profileContentSourceFileStreams_;
    const std::function<void(const std::string&)> sourceFileStreamStopper_;
    const std::function<bool(int64_t)> albumArtworkBackfillRequester_;
    const std::shared_ptr<GStreamerThumbnailGenerator> thumbnailGenerator_;
    ThumbnailGenerationSerializer& thumbnailSerializer_;
    const std::shared_ptr<GStreamerMetadataExtractor> metadataExtractor_;
    const std::shared_ptr<ProviderManager> providerManager_;
    const std::shared_ptr<BrowseDirectoryVisibilityCache> browseDirectoryVisibilityCache_;
    const std::shared_ptr<TranscodingSessionManager> transcodingSessionManager_;
    const std::shared_ptr<WebMediaResourceRegistry> webMediaRegistry_;
    const std::function<StartedWebHLSPlaybackSession(const WebHLSPlaybackStartContext&)> webHLSPlaybackStarter_;
    const std::shared_ptr<SharedDecodingSessionManager> sharedDecodingSessionManager_;
    const std::shared_ptr<PlaybackStartRegistry> playbackStartRegistry_;
    const std::shared_ptr<PlaybackStreamStartBarrierRegistry> playbackStreamStartBarriers_;
    const std::shared_ptr<StreamSessionStateStore> streamSessionState_;
    const std::shared_ptr<NativeMediaHTTPService> nativeMediaService_;
    const NativeRemuxV2Starter nativeRemuxV2Starter_;
    // Total sizes of Blu-ray folders by absolute path, computed once per folder.
    std::mutex bdmvSizeCacheLock_;
    std::unordered_map<std::string, int64_t> bdmvSizeCache_;

    const std::shared_ptr<AuthenticationThrottler> authThrottler_;
    const std::shared_ptr<PerClientRateLimiter> inboundLimiter_;

    std::mutex clientTailnetCredentialsLock_;
    std::unordered_map<std::string, TailnetClientCredentials> clientTailnetCredentials_;
    std::mutex watchStatsRecordedSessionsLock_;
    std::unordered_map<std::string, std::chrono::system_clock::time_point> watchStatsRecordedSessions_;
    static constexpr double kWatchStatsRecordedSessionTTL = 43'200;
    std::mutex abrControllersLock_;
    std::unordered_map<std::string, std::shared_ptr<AdaptiveBitrateController>> abrControllers_;
    // The start requests and the stream deliveries in flight; joined when the handlers go.
    TrackedThreads playbackTasks_;
};

}  // namespace quillmoor

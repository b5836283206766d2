#include <future>
#include <mutex>
#include <string_view>
#include <unordered_set>

#include "networking/ClientSessionManager.h"
#include "networking/IdentifierPrefix.h"
#include "networking/NetworkingCoordinator.h"
#include "networking/NetworkingCoordinatorError.h"
#include "networking/PerClientRateLimiter.h"
#include "server/ServerMessageHandlers.h"

namespace quillmoor {

namespace {

constexpr const char* kResumeNoLongerSupported =
    "Resume is no longer supported. Use StartPlaybackRequest with offset_seconds instead.";
constexpr const char* kSeekNoLongerSupported =
    "Seek is no longer supported. Use StopPlaybackRequest followed by StartPlaybackRequest with offset_seconds.";
constexpr const char* kNotAuthenticated = "Not authenticated";

template <class Payload>
constexpr int caseOf() {
    return PayloadCase<Payload>::fieldNumber;
}

// The payload message name of every case, by field number.
const std::unordered_map<int, std::string_view>& payloadNames() {
    static const std::unordered_map<int, std::string_view> names{
#define QUILLMOOR_PAYLOAD_CASE(number, field, accessor, Accessor, Type) {number, #Type},
#include "protocol/MessageEnvelope+Cases.inc"
    };
    return names;
}

// Cases a client has no business sending: every response, stream data and notifications.
bool isIgnoredKind(int fieldNumber) {
    static const std::unordered_set<std::string_view> serverToClient{
        "StreamError",         "StreamInitialization",      "VideoFrameData",
        "AudioSampleData",     "StreamEndOfStream",         "SubtitleData",
        "VideoFrameBatch",     "AudioSampleBatch",          "ServerUpdateNotification",
        "BitrateChangeNotification", "WatchPartyStatusNotification", "SourceFileDataChunk",
        "SourceFileStreamEnd", "RadioNowPlayingNotification", "NativePlaybackSessionInvalidNotification"};
    const auto found = payloadNames().find(fieldNumber);
    if (found == payloadNames().end()) return false;
    const std::string_view name = found->second;
    return name.ends_with("Response") || serverToClient.contains(name);
}

template <class Request, class Method>
std::pair<const int, std::function<std::optional<MessageEnvelope>(ServerMessageHandlers&, const MessageEnvelope&,
                                                                   const std::string&)>>
entry(Method method) {
    return {caseOf<Request>(), [method](ServerMessageHandlers& handlers, const MessageEnvelope& envelope,
                                        const std::string& clientID) -> std::optional<MessageEnvelope> {
                return (handlers.*method)(envelope.get<Request>(), envelope, clientID);
            }};
}

}  // namespace

void ServerMessageHandlers::registerAll() {
    const std::shared_ptr<NetworkingCoordinator> coordinator = coordinator_.lock();
    if (!coordinator) {
        logger_.error("registerAll called but coordinator is unexpectedly nil; skipping handler registration");
        return;
    }
    // The router holds the handler set for the life of the process.
    coordinator->router().registerAsyncHandler(
        pb::MESSAGE_TYPE_CONTROL_REQUEST,
        [self = shared_from_this()](const MessageEnvelope& envelope, const std::string& clientID,
                                    const MessageRouter::Reply& reply) {
            self->handleControlRequest(envelope, clientID, reply);
        });
    // A zero-length message decodes as an all-default envelope: no type and no message. It is
    // answered like an empty control request; a message without a type stays unanswered.
    coordinator->registerServerHandler(
        pb::MESSAGE_TYPE_UNSPECIFIED,
        [self = shared_from_this()](const MessageEnvelope& envelope,
                                    const std::string& clientID) -> std::optional<MessageEnvelope> {
            if (envelope.messageCase() == pb::MessageEnvelope::MESSAGE_NOT_SET) {
                return self->handleControlRequest(envelope, clientID);
            }
            self->logger_.warning("Ignoring a message without message type from " +
                                  identifierPrefix(clientID));
            return std::nullopt;
        });
    logger_.info("Registered all server message handlers");
}

const std::unordered_map<int, ServerMessageHandlers::CaseHandler>& ServerMessageHandlers::builtHandlers() {
    static const std::unordered_map<int, CaseHandler> handlers = [] {
        std::unordered_map<int, CaseHandler> all{
        entry<pb::GetServerConnectionsRequest>(&ServerMessageHandlers::handleGetServerConnectionsRequest),
        entry<pb::GetServerStreamingSessionsRequest>(&ServerMessageHandlers::handleGetServerStreamingSessionsRequest),
        entry<pb::CancelLibraryScanRequest>(&ServerMessageHandlers::handleCancelLibraryScanRequest),
        entry<pb::CancelLibraryCleanupScanRequest>(&ServerMessageHandlers::handleCancelLibraryCleanupScanRequest),
        entry<pb::ListProfilesRequest>(&ServerMessageHandlers::handleListProfilesRequest),
        entry<pb::GetActiveProfileRequest>(&ServerMessageHandlers::handleGetActiveProfileRequest),
        entry<pb::CreateProfileRequest>(&ServerMessageHandlers::handleCreateProfileRequest),
        entry<pb::UpdateProfileRequest>(&ServerMessageHandlers::handleUpdateProfileRequest),
        entry<pb::DeleteProfileRequest>(&ServerMessageHandlers::handleDeleteProfileRequest),
        entry<pb::SetProfilePasswordRequest>(&ServerMessageHandlers::handleSetProfilePasswordRequest),
        entry<pb::ClearProfilePasswordRequest>(&ServerMessageHandlers::handleClearProfilePasswordRequest),
        entry<pb::GetProfileAvatarsRequest>(&ServerMessageHandlers::handleGetProfileAvatarsRequest),
        entry<pb::GetProfileAvatarImageRequest>(&ServerMessageHandlers::handleGetProfileAvatarImageRequest),
        entry<pb::GetProfileAccessPolicyRequest>(&ServerMessageHandlers::handleGetProfileAccessPolicyRequest),
        entry<pb::UpdateProfileAccessPolicyRequest>(&ServerMessageHandlers::handleUpdateProfileAccessPolicyRequest),
        entry<pb::ListDirectoryRequest>(&ServerMessageHandlers::handleListDirectoryRequest),
        entry<pb::LibrarySearchRequest>(&ServerMessageHandlers::handleLibrarySearchRequest),
        entry<pb::GetMovieDetailRequest>(&ServerMessageHandlers::handleGetMovieDetailRequest),
        entry<pb::GetShowDetailRequest>(&ServerMessageHandlers::handleGetShowDetailRequest),
        entry<pb::GetEpisodeDetailRequest>(&ServerMessageHandlers::handleGetEpisodeDetailRequest),
        entry<pb::GetGenreMediaRequest>(&ServerMessageHandlers::handleGetGenreMediaRequest),
        entry<pb::GetActorMediaRequest>(&ServerMessageHandlers::handleGetActorMediaRequest),
        entry<pb::GetGenreListsRequest>(&ServerMessageHandlers::handleGetGenreListsRequest),
        entry<pb::GetLibraryListRequest>(&ServerMessageHandlers::handleGetLibraryListRequest),
        entry<pb::GetLibraryStatsRequest>(&ServerMessageHandlers::handleGetLibraryStatsRequest),
        entry<pb::GetAlbumDetailRequest>(&ServerMessageHandlers::handleGetAlbumDetailRequest),
        entry<pb::GetArtistDetailRequest>(&ServerMessageHandlers::handleGetArtistDetailRequest),
        entry<pb::StopPlaybackRequest>(&ServerMessageHandlers::handleStopPlaybackRequest),
        entry<pb::PlaybackStatusReport>(&ServerMessageHandlers::handlePlaybackStatusReport),
        };
        addThumbnailHandlers(all);
        addFileMetadataHandlers(all);
        addLyricsHandlers(all);
        addNativePlaybackHandlers(all);
        return all;
    }();
    return handlers;
}

void ServerMessageHandlers::handleControlRequest(const MessageEnvelope& envelope, const std::string& clientID,
                                                 const MessageRouter::Reply& reply) {
    if (envelope.messageCase() == pb::MessageEnvelope::MESSAGE_NOT_SET) {
        logger_.error("Envelope has no message in oneof");
        throw NetworkingCoordinatorError::messageRoutingFailed(NetworkingCoordinatorError::kNoMessageInEnvelope);
    }
    // Login has its own throttling and is never held back by the request limit. It still counts
    // against the connection's requests in flight until it is answered.
    if (envelope.messageCase() == caseOf<pb::LoginRequest>()) {
        submitLogin(envelope, clientID, reply);
        return;
    }
    if (!inboundLimiter_->tryConsume(clientID)) {
        logger_.warning("Rate-limited control request from " + identifierPrefix(clientID) +
                        " type=" + std::to_string(static_cast<int>(envelope.messageType())) +
                        " requestID=" + identifierPrefix(envelope.requestID()));
        reply(std::nullopt, nullptr);
        return;
    }
    // Choosing a protected profile waits its turn behind the earlier pass-code attempts.
    if (envelope.messageCase() == caseOf<pb::ChooseProfileRequest>()) {
        handleChooseProfileRequest(envelope.chooseProfileRequest(), envelope, clientID, reply);
        return;
    }
    // A playback start runs in a task of its own and sends its own response; the client's other
    // requests go on meanwhile.
    if (envelope.messageCase() == caseOf<pb::StartPlaybackRequest>()) {
        playbackTasks_.start([self = shared_from_this(), envelope, clientID] {
            self->handleStartPlaybackRequest(envelope.get<pb::StartPlaybackRequest>(), envelope, clientID);
        });
        reply(std::nullopt, nullptr);
        return;
    }
    reply(dispatchCase(envelope, clientID), nullptr);
}

std::optional<MessageEnvelope> ServerMessageHandlers::handleControlRequest(const MessageEnvelope& envelope,
                                                                           const std::string& clientID) {
    auto answer = std::make_shared<std::promise<std::optional<MessageEnvelope>>>();
    auto future = answer->get_future();
    auto answered = std::make_shared<std::once_flag>();
    handleControlRequest(envelope, clientID,
                         [answer, answered](std::optional<MessageEnvelope> reply, std::exception_ptr error) {
                             std::call_once(*answered, [&] {
                                 if (error) {
                                     answer->set_exception(error);
                                 } else {
                                     answer->set_value(std::move(reply));
                                 }
                             });
                         });
    return future.get();
}

std::optional<MessageEnvelope> ServerMessageHandlers::dispatchCase(const MessageEnvelope& envelope,
                                                                   const std::string& clientID) {
    const int fieldNumber = envelope.messageCase();
    if (isIgnoredKind(fieldNumber)) {
        logger_.warning("Client sent a response/data message type, ignoring");
        return std::nullopt;
    }
    if (fieldNumber == caseOf<pb::ResumePlaybackRequest>()) {
        const std::string& sessionID = envelope.resumePlaybackRequest().session_id();
        logger_.warning("Received deprecated ResumePlaybackRequest for session " + sessionID +
                        "; client should use StartPlaybackRequest");
        pb::ResumePlaybackResponse response;
        response.set_session_id(sessionID);
        response.set_error_message(kResumeNoLongerSupported);
        return makeResponseEnvelope(envelope, std::move(response));
    }
    if (fieldNumber == caseOf<pb::SeekRequest>()) {
        const std::string& sessionID = envelope.seekRequest().session_id();
        logger_.warning("Received deprecated SeekRequest for session " + sessionID +
                        "; client should use StopPlaybackRequest + StartPlaybackRequest");
        pb::SeekResponse response;
        response.set_session_id(sessionID);
        response.set_actual_position_seconds(0);
        response.set_error_message(kSeekNoLongerSupported);
        return makeResponseEnvelope(envelope, std::move(response));
    }
    // The two external-subtitle requests check the session before their work starts.
    if (fieldNumber == caseOf<pb::ResolveExternalSubtitleRequest>() ||
        fieldNumber == caseOf<pb::ActivateExternalSubtitleRequest>()) {
        const std::optional<ClientSession> session = sessionManager_->session(clientID);
        if (!session || !session->isAuthenticated) {
            if (fieldNumber == caseOf<pb::ResolveExternalSubtitleRequest>()) {
                pb::ResolveExternalSubtitleResponse refusal;
                refusal.set_error_message(kNotAuthenticated);
                return makeResponseEnvelope(envelope, std::move(refusal));
            }
            pb::ActivateExternalSubtitleResponse refusal;
            refusal.set_error_message(kNotAuthenticated);
            return makeResponseEnvelope(envelope, std::move(refusal));
        }
    }
    const auto& handlers = builtHandlers();
    if (const auto found = handlers.find(fieldNumber); found != handlers.end()) {
        return found->second(*this, envelope, clientID);
    }
    // The request's handler is not part of this build: the router answers with an error envelope.
    const auto name = payloadNames().find(fieldNumber);
    throw std::runtime_error(std::string(kUnsupportedRequestPrefix) +
                             (name != payloadNames().end() ? std::string(name->second) : std::to_string(fieldNumber)));
}

// --- Library maintenance cancel requests --------------------------------------------------------
// No library scanner or cleaner is part of this build, so an administrator learns that library
// maintenance is not available.

MessageEnvelope ServerMessageHandlers::handleCancelLibraryScanRequest(const pb::CancelLibraryScanRequest&,
                                                                      const MessageEnvelope& envelope,
                                                                      const std::string& clientID) {
    pb::CancelLibraryScanResponse response;
    response.set_accepted(false);
    response.set_error_message(isAdmin(clientID) ? kLibraryMaintenanceUnavailable : kAdministratorRequired);
    return makeResponseEnvelope(envelope, std::move(response));
}

MessageEnvelope ServerMessageHandlers::handleCancelLibraryCleanupScanRequest(const pb::CancelLibraryCleanupScanRequest&,
                                                                             const MessageEnvelope& envelope,
                                                                             const std::string& clientID) {
    pb::CancelLibraryCleanupScanResponse response;
    response.set_accepted(false);
    response.set_error_message(isAdmin(clientID) ? kLibraryMaintenanceUnavailable : kAdministratorRequired);
    return makeResponseEnvelope(envelope, std::move(response));
}

}  // namespace quillmoor

// Native playback requests: the plan of which mechanisms suit a file, the start of one mechanism
// (checked again against the current file, delivered by its own task) and the status reports of
// a playing client.

#include <cmath>
#include <exception>

#include "foundation/WhitespaceTrimming.h"
#include "library/FileAccessProviderFactory.h"
#include "media/GStreamerUtilities.h"
#include "media/NativePlaybackPlanner.h"
#include "media/NativePlaybackSessionRegistry.h"
#include "media/NativeSourceFingerprintVerifier.h"
#include "media/TranscodingSessionManager.h"
#include "networking/ClientSessionManager.h"
#include "networking/IdentifierPrefix.h"
#include "networking/NetworkingCoordinator.h"
#include "protocol/NativePlaybackMessageRules.h"
#include "server/NativeMediaHTTPService.h"
#include "server/PlaybackStartRegistry.h"
#include "server/PlaybackStreamBarriers.h"
#include "server/ServerMessageHandlers.h"
#include "server/StreamDelivery.h"
#include "server/VirtualPathMapper.h"

namespace quillmoor {

namespace {

using Refusal = NativeRemuxHLSSupport::Refusal;

constexpr const char* kInvalidVirtualPath = "Access denied: invalid virtual path";
constexpr const char* kLocationUnavailable = "Location not configured or credentials unavailable";
constexpr const char* kFilePathEmpty = "File path cannot be empty";
constexpr const char* kV2CannotSelectAudio = "Remux HLS v2 could not select a compatible audio output.";
constexpr const char* kSessionInvalidEvent = "nativePlayback.sessionInvalid";

NativePlaybackTrackSelection selectionOf(int32_t video, int32_t audio, int32_t subtitle) {
    return {video, audio, subtitle};
}

// The first eligible entry of the mechanism in the plan's eligible list, or none.
const pb::NativePlaybackMechanismEntry* eligibleEntry(const pb::NativePlaybackPlanResponse& plan,
                                                      pb::NativePlaybackMechanism mechanism) {
    for (const auto& entry : plan.eligible_mechanisms()) {
        if (entry.mechanism() == mechanism && entry.reason_code() == pb::NATIVE_PLAYBACK_REASON_CODE_ELIGIBLE)
            return &entry;
    }
    return nullptr;
}

// Moves every entry of the mechanism out of both lists and appends the refusal to the
// ineligible list; no refusal leaves the plan as it is.
pb::NativePlaybackPlanResponse demote(pb::NativePlaybackPlanResponse plan,
                                      pb::NativePlaybackMechanism mechanism,
                                      const std::optional<Refusal>& refusal) {
    if (!refusal) return plan;
    auto removeFrom =
        [mechanism](google::protobuf::RepeatedPtrField<pb::NativePlaybackMechanismEntry>& list) {
            google::protobuf::RepeatedPtrField<pb::NativePlaybackMechanismEntry> kept;
            for (auto& entry : list) {
                if (entry.mechanism() != mechanism) *kept.Add() = std::move(entry);
            }
            list.Swap(&kept);
        };
    removeFrom(*plan.mutable_eligible_mechanisms());
    removeFrom(*plan.mutable_ineligible_mechanisms());
    pb::NativePlaybackMechanismEntry* entry = plan.add_ineligible_mechanisms();
    entry->set_mechanism(mechanism);
    entry->set_reason_code(refusal->reason);
    entry->set_detail_message(refusal->message);
    return plan;
}

std::string replacingAll(std::string text, std::string_view from, std::string_view to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

std::string notEligibleDescription(pb::NativePlaybackReasonCode reason, const std::string& detail) {
    std::string text = "Selected native mechanism is not eligible (" +
                       NativePlaybackMessageRules::reasonCodeName(reason) + ")";
    if (!detail.empty()) text += ": " + detail;
    return text;
}

}  // namespace

std::string ServerMessageHandlers::nativeMechanismName(pb::NativePlaybackMechanism mechanism) {
    switch (mechanism) {
        case pb::NATIVE_PLAYBACK_MECHANISM_UNSPECIFIED:
            return "unspecified";
        case pb::NATIVE_PLAYBACK_MECHANISM_DIRECT_FILE:
            return "directFile";
        case pb::NATIVE_PLAYBACK_MECHANISM_REMUX_HLS:
            return "remuxHls";
        case pb::NATIVE_PLAYBACK_MECHANISM_RAW_TRANSCODE:
            return "rawTranscode";
        case pb::NATIVE_PLAYBACK_MECHANISM_REMUX_HLS_V2:
            return "remuxHlsV2";
        default:
            return "UNRECOGNIZED(" + std::to_string(static_cast<int>(mechanism)) + ")";
    }
}

void ServerMessageHandlers::addNativePlaybackHandlers(std::unordered_map<int, CaseHandler>& handlers) {
    handlers.emplace(PayloadCase<pb::NativePlaybackPlanRequest>::fieldNumber,
                     [](ServerMessageHandlers& self, const MessageEnvelope& envelope,
                        const std::string& clientID) -> std::optional<MessageEnvelope> {
                         return self.handleNativePlaybackPlanRequest(
                             envelope.get<pb::NativePlaybackPlanRequest>(), envelope, clientID);
                     });
    handlers.emplace(PayloadCase<pb::StartNativePlaybackRequest>::fieldNumber,
                     [](ServerMessageHandlers& self, const MessageEnvelope& envelope,
                        const std::string& clientID) -> std::optional<MessageEnvelope> {
                         self.handleStartNativePlaybackRequest(envelope.get<pb::StartNativePlaybackRequest>(),
                                                               envelope, clientID);
                         return std::nullopt;
                     });
    handlers.emplace(PayloadCase<pb::NativePlaybackStatusReport>::fieldNumber,
                     [](ServerMessageHandlers& self, const MessageEnvelope& envelope,
                        const std::string& clientID) -> std::optional<MessageEnvelope> {
                         return self.handleNativePlaybackStatusReport(
                             envelope.get<pb::NativePlaybackStatusReport>(), envelope, clientID);
                     });
}

// --- Plan ---------------------------------------------------------------------------------------

pb::NativePlaybackPlanResponse ServerMessageHandlers::nativePlaybackPlanErrorResponse(
    const std::string& path, const std::string& message) {
    pb::NativePlaybackPlanResponse response;
    response.set_error_message(message);
    response.mutable_source()->set_path(path);
    return response;
}

std::string ServerMessageHandlers::nativeContainerName(std::string_view path) {
    path = path.substr(0, path.find('#'));
    const size_t slash = path.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const size_t dot = name.rfind('.');
    if (dot == std::string_view::npos) return "";
    std::string extension(name.substr(dot + 1));
    for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return extension;
}

pb::NativeSourceMediaCharacteristics ServerMessageHandlers::makeNativeSourceCharacteristics(
    const std::string& virtualPath, const std::string& providerPath, const FileProviderInfo& info,
    const pb::FileMetadataResponse& metadata) {
    pb::NativeSourceMediaCharacteristics source;
    source.set_path(virtualPath);
    std::string container = nativeContainerName(virtualPath);
    if (container.empty()) container = nativeContainerName(providerPath);
    source.set_container(container);
    source.set_duration_seconds(metadata.duration_seconds());
    source.set_file_size_bytes(info.size > 0 ? info.size : metadata.file_size());
    *source.mutable_fingerprint() = sourceFileFingerprint(info);
    *source.mutable_video_tracks() = metadata.video_tracks();
    *source.mutable_audio_tracks() = metadata.audio_tracks();
    *source.mutable_subtitle_tracks() = metadata.subtitle_tracks();
    return source;
}

std::optional<Refusal> ServerMessageHandlers::nativeRemuxV2Rejection(
    const pb::NativeSourceMediaCharacteristics& source, const NativePlaybackTrackSelection& selection,
    bool isLocal, const pb::ClientCapabilities& clientCapabilities) const {
    using support = NativeRemuxHLSSupport::Refusal;
    if (selection.subtitleTrackIndex >= 0) {
        return support{pb::NATIVE_PLAYBACK_REASON_CODE_UNSUPPORTED_SUBTITLE_FORMAT,
                       "Remux HLS v2 does not yet support a selected embedded subtitle track."};
    }
    const std::string container =
        NativeRemuxHLSSupport::resolvedContainerName(source.container(), source.path());
    if (!NativeRemuxHLSSupport::isMatroskaContainer(container)) {
        return support{pb::NATIVE_PLAYBACK_REASON_CODE_UNSUPPORTED_CONTAINER,
                       "Remux HLS v2 currently supports Matroska/WebM sources only."};
    }
    if (auto refusal = NativeRemuxHLSSupport::prepareNativeRemuxHLSSelection(
            source, selection.videoTrackIndex, selection.audioTrackIndex, selection.subtitleTrackIndex,
            isLocal, clientCapabilities, true)) {
        refusal->message = replacingAll(refusal->message, "Native remux-HLS", "Remux HLS v2");
        return refusal;
    }
    std::string missing;
    for (const char* element : {"appsink", "appsrc"}) {
        if (elementFactoryExists(element)) continue;
        if (!missing.empty()) missing += ", ";
        missing += element;
    }
    if (!missing.empty()) {
        return support{pb::NATIVE_PLAYBACK_REASON_CODE_SERVER_MEDIA_SERVICE_UNAVAILABLE,
                       "Remux HLS v2 requires unavailable GStreamer element(s): " + missing + "."};
    }
    pb::AudioTrackInfo track;
    if (source.audio_tracks().empty()) {
        track = NativeRemuxHLSSupport::silentPlaceholderTrack();
    } else {
        const pb::AudioTrackInfo* chosen =
            selection.audioTrackIndex < 0
                ? nullptr
                : NativeRemuxHLSSupport::selectedTrack(source.audio_tracks(), selection.audioTrackIndex);
        if (!chosen)
            return support{pb::NATIVE_PLAYBACK_REASON_CODE_UNSUPPORTED_AUDIO_CODEC, kV2CannotSelectAudio};
        track = *chosen;
    }
    const std::optional<NativeRemuxHLSAudioOutput> output =
        NativeRemuxHLSSupport::nativeRemuxAudioOutput(track, &clientCapabilities);
    if (!output)
        return support{pb::NATIVE_PLAYBACK_REASON_CODE_UNSUPPORTED_AUDIO_CODEC, kV2CannotSelectAudio};
    if (track.codec() == "silence") {
        return support{pb::NATIVE_PLAYBACK_REASON_CODE_UNSUPPORTED_AUDIO_CODEC,
                       "Remux HLS v2 needs a source audio track. This video-only title uses Remux HLS with a "
                       "silent audio track."};
    }
    if (!output->isPassthrough()) {
        return support{
            pb::NATIVE_PLAYBACK_REASON_CODE_UNSUPPORTED_AUDIO_CODEC,
            "Remux HLS v2 requires audio passthrough. This track will use continuous Remux HLS audio "
            "conversion to preserve audio/video synchronization."};
    }
    // Everything the source and client need is there; the engine itself must be too.
    if (!nativeRemuxV2Starter_) {
        return support{pb::NATIVE_PLAYBACK_REASON_CODE_SERVER_MEDIA_SERVICE_UNAVAILABLE,
                       "Remux HLS v2 is not available on this server."};
    }
    return std::nullopt;
}

MessageEnvelope ServerMessageHandlers::handleNativePlaybackPlanRequest(
    const pb::NativePlaybackPlanRequest& request, const MessageEnvelope& envelope,
    const std::string& clientID) {
    logger_.debug("Handling native playback plan request: " + request.path());
    auto answer = [&](const std::string& path, const std::string& message) {
        return makeResponseEnvelope(envelope, nativePlaybackPlanErrorResponse(path, message));
    };
    const std::optional<ClientSession> session = sessionManager_->session(clientID);
    if (!session || !session->isAuthenticated) return answer(request.path(), kAuthenticationRequired);
    const std::string path = trimmingWhitespaceAndNewlines(request.path());
    if (path.empty()) return answer(request.path(), kFilePathEmpty);
    const ProfileContentAccessResult access =
        authorizeProfileContent(clientID, ProfileContentReference::virtualPath(path),
                                ProfileContentAuthorizationIntent::playback, "native_playback_plan");
    if (access.failure) return answer(request.path(), profileContentFailureText(*access.failure));

    const std::optional<std::string> absolutePath =
        pathMapper_ ? pathMapper_->virtualToAbsolute(path) : std::nullopt;
    if (!absolutePath) {
        logger_.warning("Invalid virtual path for native playback plan: " + path);
        return answer(path, kInvalidVirtualPath);
    }
    const std::optional<ResolvedFile> resolved =
        fileAccessProviderFactory_ ? fileAccessProviderFactory_->resolve(*absolutePath) : std::nullopt;
    if (!resolved) {
        logger_.warning("No provider for native playback plan path: " + path + " -> " + *absolutePath);
        return answer(path, kLocationUnavailable);
    }
    try {
        const FileProviderInfo info = resolved->provider->fileInfo(resolved->providerPath);
        const pb::FileMetadataResponse metadata = extractMetadataForVirtualPath(path, *resolved, false);
        const pb::NativeSourceMediaCharacteristics source =
            makeNativeSourceCharacteristics(path, resolved->providerPath, info, metadata);
        const NativePlaybackTrackSelection selection = selectionOf(
            request.video_track_index(), request.audio_track_index(), request.subtitle_track_index());
        const pb::ClientCapabilities& capabilities = request.client_capabilities();
        const bool isLocal = resolved->provider->isLocal();

        pb::NativePlaybackPlanResponse plan = NativePlaybackPlanner::plan(source, selection, capabilities);
        std::optional<Refusal> v1Refusal;
        if (eligibleEntry(plan, pb::NATIVE_PLAYBACK_MECHANISM_REMUX_HLS)) {
            v1Refusal = NativeRemuxHLSSupport::prepareNativeRemuxHLSSelection(
                source, selection.videoTrackIndex, selection.audioTrackIndex, selection.subtitleTrackIndex,
                isLocal, capabilities, false);
        }
        plan = demote(std::move(plan), pb::NATIVE_PLAYBACK_MECHANISM_REMUX_HLS, v1Refusal);
        std::optional<Refusal> v2Refusal;
        if (eligibleEntry(plan, pb::NATIVE_PLAYBACK_MECHANISM_REMUX_HLS_V2)) {
            v2Refusal = nativeRemuxV2Rejection(source, selection, isLocal, capabilities);
        }
        plan = demote(std::move(plan), pb::NATIVE_PLAYBACK_MECHANISM_REMUX_HLS_V2, v2Refusal);
        return makeResponseEnvelope(envelope, std::move(plan));
    } catch (const std::exception& error) {
        logger_.error("Failed to build native playback plan for " + path + ": " + error.what());
        return answer(path, std::string("Failed to build native playback plan: ") + error.what());
    }
}

// --- Start ----------------------------------------------------------------------------------------

MessageEnvelope ServerMessageHandlers::nativeStartErrorResponse(const MessageEnvelope& request,
                                                                const std::string& message) {
    pb::StartNativePlaybackResponse response;
    response.set_error_message(message);
    response.mutable_fingerprint();
    return makeResponseEnvelope(request, std::move(response));
}

std::optional<std::string> ServerMessageHandlers::successfulNativeStartSessionID(
    const MessageEnvelope& response) {
    if (response.messageCase() != PayloadCase<pb::StartNativePlaybackResponse>::fieldNumber)
        return std::nullopt;
    const auto& start = response.get<pb::StartNativePlaybackResponse>();
    if (!start.error_message().empty()) return std::nullopt;
    std::string sessionID = trimmingWhitespaceAndNewlines(start.session_id());
    if (sessionID.empty()) return std::nullopt;
    return sessionID;
}

void ServerMessageHandlers::abandonUndeliveredNativePlaybackSession(const std::string& clientID,
                                                                    const std::string& sessionID,
                                                                    const std::string& token) {
    if (transcodingSessionManager_) transcodingSessionManager_->removeSession(sessionID);
    streamSessionState_->clearSession(sessionID);
    playbackStartRegistry_->finish(clientID, token);
    logger_.info("Stopped native playback session whose start response was not delivered: " + sessionID);
}

bool ServerMessageHandlers::adoptStartTokenOrStopAbandonedSession(const std::string& token,
                                                                  const MessageEnvelope& response,
                                                                  const std::string& clientID) {
    const std::string trimmed = trimmingWhitespaceAndNewlines(token);
    if (trimmed.empty()) return false;
    const std::optional<std::string> sessionID = successfulNativeStartSessionID(response);
    if (!sessionID) {
        playbackStartRegistry_->finish(clientID, trimmed);
        return false;
    }
    if (!bindPlaybackStartToken(clientID, trimmed, *sessionID)) return false;
    logger_.info(
        "Native start finished after the client cancelled it; stopping orphaned session "
        "sessionID=" +
        *sessionID + " clientID=" + identifierPrefix(clientID));
    abandonUndeliveredNativePlaybackSession(clientID, *sessionID, trimmed);
    return true;
}

void ServerMessageHandlers::handleStartNativePlaybackRequest(const pb::StartNativePlaybackRequest& request,
                                                             const MessageEnvelope& envelope,
                                                             const std::string& clientID) {
    logger_.info("Handling native playback start request: mechanism=" +
                 nativeMechanismName(request.mechanism()));
    playbackTasks_.start([weak = weak_from_this(), request, envelope, clientID] {
        const std::shared_ptr<ServerMessageHandlers> self = weak.lock();
        if (!self) return;
        MessageEnvelope response;
        try {
            response = self->buildStartNativePlaybackResponse(request, envelope, clientID);
        } catch (const std::exception& error) {
            self->logger_.warning("Native playback start failed for " + request.path() + ": " + error.what());
            response = nativeStartErrorResponse(envelope, error.what());
        }
        const std::string& token = request.client_start_token();
        if (self->adoptStartTokenOrStopAbandonedSession(token, response, clientID)) return;
        const std::optional<std::string> sessionID = successfulNativeStartSessionID(response);
        const std::string ids = "requestID=" + identifierPrefix(envelope.requestID()) +
                                ", clientID=" + identifierPrefix(clientID) + ")";
        const std::shared_ptr<NetworkingCoordinator> coordinator = self->coordinator_.lock();
        if (!coordinator) {
            self->logger_.error("Cannot deliver native playback response: coordinator is nil (" + ids);
            if (sessionID) self->abandonUndeliveredNativePlaybackSession(clientID, *sessionID, token);
            return;
        }
        try {
            coordinator->send(response, clientID);
        } catch (const std::exception& error) {
            self->logger_.error(std::string("Failed to deliver native playback response: ") + error.what() +
                                " (" + ids);
            if (sessionID) self->abandonUndeliveredNativePlaybackSession(clientID, *sessionID, token);
        }
    });
}

MessageEnvelope ServerMessageHandlers::buildStartNativePlaybackResponse(
    const pb::StartNativePlaybackRequest& request, const MessageEnvelope& envelope,
    const std::string& clientID) {
    const std::optional<ClientSession> session = sessionManager_->session(clientID);
    if (!session || !session->isAuthenticated)
        return nativeStartErrorResponse(envelope, kAuthenticationRequired);
    const std::string path = trimmingWhitespaceAndNewlines(request.path());
    if (path.empty()) return nativeStartErrorResponse(envelope, kFilePathEmpty);
    if (!request.has_expected_fingerprint()) {
        return nativeStartErrorResponse(envelope,
                                        std::string(NativePlaybackMessageRules::fingerprintRequiredMessage));
    }
    const pb::SourceFileFingerprint& expected = request.expected_fingerprint();
    if (expected.size_bytes() <= 0 && expected.modified_at_unix_ms() <= 0 && expected.entity_tag().empty()) {
        return nativeStartErrorResponse(
            envelope, std::string(NativePlaybackMessageRules::fingerprintIncompleteMessage));
    }
    const ProfileContentAccessResult access =
        authorizeProfileContent(clientID, ProfileContentReference::virtualPath(path),
                                ProfileContentAuthorizationIntent::playback, "start_native_playback");
    if (access.failure) return nativeStartErrorResponse(envelope, profileContentFailureText(*access.failure));

    const pb::NativePlaybackMechanism mechanism = request.mechanism();
    try {
        const PreparedNativePlaybackStart prepared =
            prepareNativePlaybackStart(path, expected,
                                       selectionOf(request.video_track_index(), request.audio_track_index(),
                                                   request.subtitle_track_index()),
                                       request.client_capabilities(), mechanism);
        switch (mechanism) {
            case pb::NATIVE_PLAYBACK_MECHANISM_DIRECT_FILE:
                return startNativeDirectFile(prepared, request, envelope, clientID, access.profileContent);
            case pb::NATIVE_PLAYBACK_MECHANISM_REMUX_HLS:
                return startNativeRemuxHLS(prepared, request, envelope, clientID, access.profileContent);
            case pb::NATIVE_PLAYBACK_MECHANISM_REMUX_HLS_V2:
                return startNativeRemuxV2(prepared, request, envelope, clientID, access.profileContent);
            default:
                return nativeStartErrorResponse(
                    envelope, std::string(NativePlaybackMessageRules::unsupportedMechanismMessage));
        }
    } catch (const std::exception& error) {
        logger_.warning("Native playback start failed for " + path + ": " + error.what());
        return nativeStartErrorResponse(envelope, error.what());
    }
}

ServerMessageHandlers::PreparedNativePlaybackStart ServerMessageHandlers::prepareNativePlaybackStart(
    const std::string& path, const pb::SourceFileFingerprint& expectedFingerprint,
    const NativePlaybackTrackSelection& selection, const pb::ClientCapabilities& clientCapabilities,
    pb::NativePlaybackMechanism mechanism) {
    const std::optional<std::string> absolutePath =
        pathMapper_ ? pathMapper_->virtualToAbsolute(path) : std::nullopt;
    if (!absolutePath) throw NativePlaybackPreparationError(403, kInvalidVirtualPath);
    const std::optional<ResolvedFile> resolved =
        fileAccessProviderFactory_ ? fileAccessProviderFactory_->resolve(*absolutePath) : std::nullopt;
    if (!resolved) throw NativePlaybackPreparationError(404, kLocationUnavailable);
    const FileProviderInfo info = resolved->provider->fileInfo(resolved->providerPath);
    pb::SourceFileFingerprint current = sourceFileFingerprint(info);
    if (!nativeSourceFingerprintMatches(expectedFingerprint, current)) {
        throw NativePlaybackPreparationError(409,
                                             std::string(NativePlaybackMessageRules::sourceChangedMessage));
    }
    const pb::FileMetadataResponse metadata = extractMetadataForVirtualPath(path, *resolved, false);
    pb::NativeSourceMediaCharacteristics source =
        makeNativeSourceCharacteristics(path, resolved->providerPath, info, metadata);
    const pb::NativePlaybackPlanResponse plan =
        NativePlaybackPlanner::plan(source, selection, clientCapabilities);
    const bool isLocal = resolved->provider->isLocal();

    if (eligibleEntry(plan, mechanism)) {
        std::optional<Refusal> refusal;
        if (mechanism == pb::NATIVE_PLAYBACK_MECHANISM_REMUX_HLS) {
            refusal = NativeRemuxHLSSupport::prepareNativeRemuxHLSSelection(
                source, selection.videoTrackIndex, selection.audioTrackIndex, selection.subtitleTrackIndex,
                isLocal, clientCapabilities, false);
        } else if (mechanism == pb::NATIVE_PLAYBACK_MECHANISM_REMUX_HLS_V2) {
            refusal = nativeRemuxV2Rejection(source, selection, isLocal, clientCapabilities);
        }
        if (refusal)
            throw NativePlaybackPreparationError(422,
                                                 notEligibleDescription(refusal->reason, refusal->message));
    } else {
        const pb::NativePlaybackMechanismEntry* ineligible = nullptr;
        for (const auto& entry : plan.ineligible_mechanisms()) {
            if (entry.mechanism() == mechanism) {
                ineligible = &entry;
                break;
            }
        }
        throw NativePlaybackPreparationError(
            422, ineligible ? notEligibleDescription(ineligible->reason_code(), ineligible->detail_message())
                            : notEligibleDescription(pb::NATIVE_PLAYBACK_REASON_CODE_UNKNOWN, ""));
    }
    return {*absolutePath, *resolved, std::move(source), std::move(current)};
}

// --- Status reports -------------------------------------------------------------------------------

std::optional<MessageEnvelope> ServerMessageHandlers::handleNativePlaybackStatusReport(
    const pb::NativePlaybackStatusReport& report, const MessageEnvelope&, const std::string& clientID) {
    const std::optional<ClientSession> session = sessionManager_->session(clientID);
    if (!session || !session->isAuthenticated) return std::nullopt;
    const std::string sessionID = trimmingWhitespaceAndNewlines(report.session_id());
    if (sessionID.empty()) return std::nullopt;
    const auto known = transcodingSessionManager_
                           ? transcodingSessionManager_->getNativeSessionInfo(sessionID)
                           : std::nullopt;
    if (known) {
        if (known->second != clientID) {
            logger_.warning("Ignoring native playback status for session " + sessionID +
                            " from non-owner client: " + identifierPrefix(clientID));
            return std::nullopt;
        }
        if (nativeMediaService_) {
            pb::NativePlaybackStatusReport recorded = report;
            recorded.set_session_id(sessionID);
            nativeMediaService_->registry()->recordStatus(recorded, NativePlaybackClock::now());
        }
        return std::nullopt;
    }
    logger_.info("Native playback status for unknown session: " + sessionID +
                 "; notifying client to restart");
    pb::NativePlaybackSessionInvalidNotification notification;
    notification.set_session_id(sessionID);
    const MessageEnvelope message =
        createStreamEnvelope(sessionID, std::move(notification), false, kSessionInvalidEvent);
    if (const std::shared_ptr<NetworkingCoordinator> coordinator = coordinator_.lock()) {
        try {
            coordinator->send(message, clientID);
        } catch (const std::exception&) {
            // The client is gone or not reading; it learns of the lost session when it asks again.
        }
    }
    return std::nullopt;
}

}  // namespace quillmoor

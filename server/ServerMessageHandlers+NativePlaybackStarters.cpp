// The native playback starters: direct file, first-generation remux HLS and indexed remux HLS
// (with its fall back to the first generation). Each makes a session that the native media HTTP
// service serves under a tokenised URL, registers it for serving and accounting, and answers
// the start.

#include <exception>

#include "foundation/DecimalText.h"
#include "foundation/MediaResourceResponder.h"
#include "foundation/ServerConfiguration.h"
#include "foundation/Text.h"
#include "foundation/UUID.h"
#include "media/NativePlaybackSessionRegistry.h"
#include "media/NativeRemuxHLSSession.h"
#include "media/NativeSourceFingerprintVerifier.h"
#include "media/NativeSubtitleExtractionSession.h"
#include "media/TranscodingSessionManager.h"
#include "networking/NetworkingCoordinator.h"
#include "protocol/NativePlaybackMessageRules.h"
#include "server/NativeMediaHTTPService.h"
#include "server/ServerMediaHostResolver.h"
#include "server/ServerMessageHandlers.h"

namespace quillmoor {

namespace {

constexpr const char* kPlaylistMimeType = "application/vnd.apple.mpegurl";

NativeRemuxSourceInput remuxSourceInput(const ServerMessageHandlers::PreparedNativePlaybackStart& prepared) {
    if (prepared.resolved.provider->isLocal())
        return NativeRemuxSourceInput::localFile(prepared.resolved.providerPath);
    return NativeRemuxSourceInput::fromProvider(prepared.resolved.provider, prepared.resolved.providerPath,
                                                prepared.source.file_size_bytes());
}

NativePlaybackTrackSelection requestSelection(const pb::StartNativePlaybackRequest& request) {
    return {request.video_track_index(), request.audio_track_index(), request.subtitle_track_index()};
}

// The identifier, URL token and the fields every mechanism fills alike; a token the secure
// random generator cannot make throws before anything exists.
NativePlaybackSession newNativeSession(pb::NativePlaybackMechanism mechanism,
                                       const ServerMessageHandlers::PreparedNativePlaybackStart& prepared) {
    NativePlaybackSession session;
    session.sessionID =
        std::string(NativePlaybackMessageRules::sessionIdPrefix) + text::lowercase(randomUUIDString());
    session.token = generateNativePlaybackURLToken(32);
    session.mechanism = mechanism;
    session.virtualPath = prepared.source.path();
    session.absolutePath = prepared.absolutePath;
    session.provider = prepared.resolved.provider;
    session.providerPath = prepared.resolved.providerPath;
    session.fileSize = prepared.source.file_size_bytes();
    session.durationSeconds = prepared.source.duration_seconds();
    session.fingerprint = prepared.fingerprint;
    session.resourceName = nativePlaybackResourceName(mechanism, prepared.resolved.providerPath);
    session.mimeType = mechanism == pb::NATIVE_PLAYBACK_MECHANISM_DIRECT_FILE
                           ? mimeType(prepared.resolved.providerPath)
                           : std::string(kPlaylistMimeType);
    session.fingerprintVerifier = std::make_shared<NativeSourceFingerprintVerifier>(
        prepared.resolved.provider, prepared.resolved.providerPath, prepared.fingerprint);
    return session;
}

}  // namespace

// What a starter hands to the shared last steps: the media type its transition line names,
// whether that line shows the start offset, and the stop of what it started (run after the
// session left the service's registry).
struct ServerMessageHandlers::NativeStartCommon {
    uint16_t port = 0;
    std::string absolutePath;
    const char* mediaType = "";
    bool logsStartOffset = false;
    std::function<void()> stopSession;
};

uint16_t ServerMessageHandlers::startNativeMediaService() const {
    if (!nativeMediaService_) throw std::runtime_error("The native media service is not available.");
    return nativeMediaService_->start(ServerConfiguration(std::nullopt, userDefaults()));
}

std::string ServerMessageHandlers::nativeMediaHost(const std::string& clientID) const {
    std::optional<std::string> localAddress;
    if (const std::shared_ptr<NetworkingCoordinator> coordinator = coordinator_.lock())
        localAddress = coordinator->localIPAddress(clientID);
    return ServerMediaHostResolver::resolveHost(localAddress);
}

MessageEnvelope ServerMessageHandlers::finishNativeStart(
    NativeStartCommon common, NativePlaybackSession session,
    const pb::NativeSourceMediaCharacteristics& source, const MessageEnvelope& envelope,
    const std::string& clientID, const std::optional<ProfileContentSessionMetadata>& profileContent) {
    // The URL the client's player fetches, and the same with the token hidden for the log.
    const std::string origin =
        "http://" + urlHostLiteral(nativeMediaHost(clientID)) + ":" + std::to_string(common.port);
    const std::string url = origin + NativePlaybackMessageRules::playbackPath(
                                         session.sessionID, session.token, session.resourceName);
    const std::string redactedURL =
        origin + NativePlaybackMessageRules::playbackPath(
                     session.sessionID, redactedNativePlaybackToken(session.token), session.resourceName);

    // The text subtitles of a local file go to the client over its WebSocket connection.
    std::shared_ptr<NativeSubtitleExtractionSession> subtitles;
    if (session.provider->isLocal()) {
        subtitles = NativeSubtitleExtractionSession::make(session.sessionID, session.providerPath, source,
                                                          session.startOffsetSeconds);
    }

    const std::string sessionID = session.sessionID;
    const pb::NativePlaybackMechanism mechanism = session.mechanism;
    const double startOffset = session.startOffsetSeconds;
    const double duration = session.durationSeconds;
    const std::string mime = session.mimeType;
    const pb::SourceFileFingerprint fingerprint = session.fingerprint;

    // From here on the service serves the session; the client may fetch before it hears back.
    session.createdAt = std::chrono::system_clock::now();
    const std::shared_ptr<NativePlaybackSessionRegistry> sessions =
        nativeMediaService_ ? nativeMediaService_->registry() : nullptr;
    if (sessions) sessions->registerSession(std::move(session), NativePlaybackClock::now());

    NativePlaybackSessionAccounting accounting;
    accounting.sessionID = sessionID;
    accounting.mechanism = mechanism;
    accounting.virtualPath = source.path();
    accounting.absolutePath = common.absolutePath;
    accounting.startOffsetSeconds = startOffset;
    accounting.durationSeconds = duration;
    accounting.cleanup = [sessions, stopSession = std::move(common.stopSession),
                          subtitles](const std::string& id) {
        if (sessions) sessions->remove(id);
        if (stopSession) stopSession();
        if (subtitles) subtitles->stop();
    };
    std::optional<SessionProfileContent> registeredContent;
    if (profileContent) {
        registeredContent = SessionProfileContent{
            profileContent->profileID, std::make_shared<ProfileContentSessionMetadata>(*profileContent)};
    }
    if (transcodingSessionManager_)
        transcodingSessionManager_->registerNativeSession(std::move(accounting), clientID, registeredContent);

    if (subtitles) {
        playbackTasks_.start([weak = weak_from_this(), subtitles, sessionID, clientID] {
            startNativeSubtitleStreaming(weak, subtitles, sessionID, clientID);
        });
    }
    const ResolvedIntroBoundaries intro = lookupIntroBoundaries(source.path());

    pb::StartNativePlaybackResponse response;
    response.set_session_id(sessionID);
    response.set_playback_url(url);
    response.set_mechanism(mechanism);
    response.set_duration_seconds(duration);
    response.set_mime_type(mime);
    *response.mutable_fingerprint() = fingerprint;
    // A direct file starts where the client's player seeks to itself.
    response.set_effective_start_offset_seconds(common.logsStartOffset ? startOffset : 0);
    response.set_has_intro(intro.hasIntro);
    response.set_intro_start_seconds(intro.introStartSeconds);
    response.set_intro_end_seconds(intro.introEndSeconds);
    response.set_client_side_subtitles(subtitles != nullptr);

    std::string details = std::string("media_type=") + common.mediaType + " mime=" + mime;
    if (common.logsStartOffset) details += " start_offset=" + formatOffset(startOffset);
    details += " url=" + redactedURL;
    logger_.info("playback_transition=start from_state=idle to_state=playing outcome=success sessionID=" +
                 sessionID + " clientID=" + clientID + " " + details);
    return makeResponseEnvelope(envelope, std::move(response));
}

MessageEnvelope ServerMessageHandlers::startNativeDirectFile(
    const PreparedNativePlaybackStart& prepared, const pb::StartNativePlaybackRequest& request,
    const MessageEnvelope& envelope, const std::string& clientID,
    const std::optional<ProfileContentSessionMetadata>& profileContent) {
    const uint16_t port = startNativeMediaService();
    NativePlaybackSession session = newNativeSession(pb::NATIVE_PLAYBACK_MECHANISM_DIRECT_FILE, prepared);
    session.startOffsetSeconds = request.offset_seconds();
    return finishNativeStart({port, prepared.absolutePath, "native_direct", false, {}}, std::move(session),
                             prepared.source, envelope, clientID, profileContent);
}

MessageEnvelope ServerMessageHandlers::startNativeRemuxHLS(
    const PreparedNativePlaybackStart& prepared, const pb::StartNativePlaybackRequest& request,
    const MessageEnvelope& envelope, const std::string& clientID,
    const std::optional<ProfileContentSessionMetadata>& profileContent) {
    const uint16_t port = startNativeMediaService();
    NativePlaybackSession session = newNativeSession(pb::NATIVE_PLAYBACK_MECHANISM_REMUX_HLS, prepared);

    NativeRemuxHLSSessionConfiguration configuration;
    configuration.outputDirectory = std::nullopt;
    configuration.emitsAudioRendition = true;
    configuration.targetDurationSeconds = 4;
    configuration.directStartupDurationSeconds = 0;
    configuration.directStartupSegmentCount = 1;
    configuration.bridgeStartupDurationSeconds = 20;
    configuration.bridgeStartupSegmentCount = 4;
    configuration.directStartupTimeout = 20;
    configuration.bridgeStartupTimeout = 30;
    configuration.bridgeTargetLeadSeconds = 60;
    const std::shared_ptr<NativeRemuxHLSSession> remux =
        NativeRemuxHLSSession::make(session.sessionID, remuxSourceInput(prepared), prepared.source,
                                    requestSelection(request), request.client_capabilities(), configuration);
    // The session removes its own output when its start fails.
    session.durationSeconds = remux->start(request.offset_seconds());
    session.startOffsetSeconds = remux->effectiveStartOffsetSeconds();
    session.remuxSession = remux;
    return finishNativeStart(
        {port, prepared.absolutePath, "native_remux_hls", true, [remux] { remux->stop(); }},
        std::move(session), prepared.source, envelope, clientID, profileContent);
}

MessageEnvelope ServerMessageHandlers::startNativeRemuxV2(
    const PreparedNativePlaybackStart& prepared, const pb::StartNativePlaybackRequest& request,
    const MessageEnvelope& envelope, const std::string& clientID,
    const std::optional<ProfileContentSessionMetadata>& profileContent) {
    const uint16_t port = startNativeMediaService();
    NativePlaybackSession session = newNativeSession(pb::NATIVE_PLAYBACK_MECHANISM_REMUX_HLS_V2, prepared);
    if (!nativeRemuxV2Starter_) throw std::runtime_error("Remux HLS v2 is not available on this server.");

    NativeRemuxV2StartInput input;
    input.sessionID = session.sessionID;
    input.sourceInput = remuxSourceInput(prepared);
    input.source = prepared.source;
    input.selection = requestSelection(request);
    input.clientCapabilities = request.client_capabilities();
    input.fingerprint = prepared.fingerprint;
    input.initialOffsetSeconds = request.offset_seconds();
    NativeRemuxV2StartedSession started;
    try {
        started = nativeRemuxV2Starter_(input);
    } catch (const NativeRemuxV2IndexUnavailable& indexError) {
        const std::optional<NativeRemuxHLSSupport::Refusal> refusal =
            NativeRemuxHLSSupport::prepareNativeRemuxHLSSelection(
                prepared.source, request.video_track_index(), request.audio_track_index(),
                request.subtitle_track_index(), prepared.resolved.provider->isLocal(),
                request.client_capabilities(), false);
        if (!refusal) {
            logger_.info("Remux HLS v2 unavailable for " + prepared.source.path() + " (" + indexError.what() +
                         "); falling back to Remux HLS v1");
            return startNativeRemuxHLS(prepared, request, envelope, clientID, profileContent);
        }
        logger_.warning("Remux HLS v2 unavailable for " + prepared.source.path() + " (" + indexError.what() +
                        ") and Remux HLS fallback is ineligible (" +
                        NativePlaybackMessageRules::reasonCodeName(refusal->reason) +
                        "): " + refusal->message);
        return nativeStartErrorResponse(
            envelope, "This source cannot be indexed for Remux HLS v2 and Remux HLS is not available: " +
                          refusal->message);
    }
    session.durationSeconds = started.durationSeconds;
    session.startOffsetSeconds = started.startOffsetSeconds;
    if (started.attach) started.attach(session);
    return finishNativeStart({port, prepared.absolutePath, "native_remux_v2", true, std::move(started.stop)},
                             std::move(session), prepared.source, envelope, clientID, profileContent);
}

}  // namespace quillmoor

// Browser playback: the plan of how a library file would play in a browser, the start that
// transcodes it to HLS served under "/media/web/", the clean-up that ends it once whichever
// registry drops it first, and the browser's status reports.
#include <cmath>

#include "foundation/AppPaths.h"
#include "foundation/DecimalText.h"
#include "foundation/EditionFeatureRegistry.h"
#include "foundation/MediaResourceResponder.h"
#include "foundation/ServerConfiguration.h"
#include "foundation/Text.h"
#include "foundation/UUID.h"
#include "foundation/WhitespaceTrimming.h"
#include "library/FileAccessProviderFactory.h"
#include "media/NativePlaybackSessionRegistry.h"
#include "media/NativeSourceFingerprintVerifier.h"
#include "media/TranscodingSessionManager.h"
#include "media/WebHLSError.h"
#include "media/WebHLSProviderSourcePreparer.h"
#include "media/WebTranscodeHLSSession.h"
#include "networking/ClientSessionManager.h"
#include "networking/IdentifierPrefix.h"
#include "networking/NetworkingCoordinator.h"
#include "networking/ServerMediaHostResolver.h"
#include "protocol/NativePlaybackMessageRules.h"
#include "protocol/WebPlaybackMessageRules.h"
#include "server/PlaybackStreamBarriers.h"
#include "server/ServerMessageHandlers.h"
#include "server/StreamDelivery.h"
#include "server/VirtualPathMapper.h"
#include "server/WebMediaResourceRegistry.h"

namespace quillmoor {

namespace {

constexpr const char* kWebPlaybackDomain = "WebPlayback";
constexpr const char* kInvalidVirtualPath = "Access denied: invalid virtual path";
constexpr const char* kNoProvider = "Location not configured or credentials unavailable";

std::string mechanismText(pb::WebPlaybackMechanism mechanism) {
    switch (static_cast<int>(mechanism)) {
        case pb::WEB_PLAYBACK_MECHANISM_UNSPECIFIED:
            return "unspecified";
        case pb::WEB_PLAYBACK_MECHANISM_REMUX_HLS:
            return "remuxHls";
        case pb::WEB_PLAYBACK_MECHANISM_TRANSCODE_HLS:
            return "transcodeHls";
        default:
            return "UNRECOGNIZED(" + std::to_string(static_cast<int>(mechanism)) + ")";
    }
}

pb::StartWebPlaybackResponse failedStart(const pb::StartWebPlaybackRequest& request,
                                         const std::string& message, bool withFingerprint) {
    pb::StartWebPlaybackResponse response;
    response.set_mechanism(request.mechanism());
    response.set_error_message(message);
    if (withFingerprint) response.mutable_fingerprint();
    return response;
}

}  // namespace

// --- Plan ----------------------------------------------------------------------------------------

std::string ServerMessageHandlers::webPlaybackContainerExtension(std::string_view path) {
    path = path.substr(0, path.find('#'));
    const std::size_t slash = path.rfind('/');
    const std::string_view component = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const std::size_t dot = component.rfind('.');
    if (dot == std::string_view::npos) return {};
    std::string extension(component.substr(dot + 1));
    for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return extension;
}

pb::NativeSourceMediaCharacteristics ServerMessageHandlers::webPlaybackSourceCharacteristics(
    const std::string& virtualPath, const std::string& providerPath, const FileProviderInfo& fileInfo,
    const pb::FileMetadataResponse& metadata) {
    pb::NativeSourceMediaCharacteristics source;
    source.set_path(virtualPath);
    std::string container = webPlaybackContainerExtension(virtualPath);
    if (container.empty()) container = webPlaybackContainerExtension(providerPath);
    source.set_container(container);
    source.set_duration_seconds(metadata.duration_seconds());
    source.set_file_size_bytes(fileInfo.size > 0 ? fileInfo.size : metadata.file_size());
    *source.mutable_fingerprint() = sourceFileFingerprint(fileInfo);
    *source.mutable_video_tracks() = metadata.video_tracks();
    *source.mutable_audio_tracks() = metadata.audio_tracks();
    *source.mutable_subtitle_tracks() = metadata.subtitle_tracks();
    return source;
}

pb::WebPlaybackPlanResponse ServerMessageHandlers::makeWebPlaybackPlanErrorResponse(
    const std::string& path, const std::string& message) {
    pb::WebPlaybackPlanResponse response;
    response.set_error_message(message);
    response.mutable_source()->set_path(path);
    response.set_recommended_mechanism(pb::WEB_PLAYBACK_MECHANISM_UNSPECIFIED);
    return response;
}

pb::FileMetadataResponse ServerMessageHandlers::webPlaybackMetadataForVirtualPath(
    const std::string& virtualPath, const ResolvedFile& resolved) {
    return extractMetadataForVirtualPath(virtualPath, resolved, false, "web-playback metadata");
}

MessageEnvelope ServerMessageHandlers::handleWebPlaybackPlanRequest(const pb::WebPlaybackPlanRequest& request,
                                                                    const MessageEnvelope& envelope,
                                                                    const std::string& clientID) {
    logger_.debug("Handling web playback plan request: " + request.path());
    if (!signedInSession(clientID)) {
        pb::WebPlaybackPlanResponse response;
        response.set_error_message(kAuthenticationRequired);
        return makeResponseEnvelope(envelope, std::move(response));
    }
    const std::string path = trimmingWhitespaceAndNewlines(request.path());
    if (path.empty()) {
        return makeResponseEnvelope(
            envelope, makeWebPlaybackPlanErrorResponse(request.path(), "File path cannot be empty"));
    }
    const auto refuse = [&](const std::string& message) {
        return makeResponseEnvelope(envelope, makeWebPlaybackPlanErrorResponse(path, message));
    };
    const ProfileContentAccessResult access =
        authorizeProfileContent(clientID, ProfileContentReference::virtualPath(path),
                                ProfileContentAuthorizationIntent::playback, "web_playback_plan");
    if (access.failure) return refuse(profileContentFailureText(*access.failure));
    const std::optional<std::string> absolutePath =
        pathMapper_ ? pathMapper_->virtualToAbsolute(path) : std::nullopt;
    if (!absolutePath) {
        logger_.warning("Invalid virtual path for web playback plan: " + path);
        return refuse(kInvalidVirtualPath);
    }
    const std::optional<ResolvedFile> resolved =
        fileAccessProviderFactory_ ? fileAccessProviderFactory_->resolve(*absolutePath) : std::nullopt;
    if (!resolved) {
        logger_.warning("No provider for web playback plan path: " + path + " -> " + *absolutePath);
        return refuse(kNoProvider);
    }
    pb::NativeSourceMediaCharacteristics source;
    try {
        const FileProviderInfo info = resolved->provider->fileInfo(resolved->providerPath);
        const pb::FileMetadataResponse metadata = webPlaybackMetadataForVirtualPath(path, *resolved);
        source = webPlaybackSourceCharacteristics(path, resolved->providerPath, info, metadata);
    } catch (const std::exception& error) {
        logger_.error("Failed to build web playback plan for " + path + ": " + error.what());
        return refuse(std::string("Failed to build web playback plan: ") + error.what());
    }
    const WebPlaybackPlanInput input{
        {request.video_track_index(), request.audio_track_index(), request.subtitle_track_index()},
        request.browser_capabilities(),
        resolved->provider->isLocal()};
    return makeResponseEnvelope(envelope, makeWebPlaybackPlan(input, source));
}

// --- Start ---------------------------------------------------------------------------------------

StartedWebHLSPlaybackSession ServerMessageHandlers::startWebHLSPlayback(
    const WebHLSPlaybackStartContext& context) {
    const WebHLSPreparedSource prepared = WebHLSProviderSourcePreparer::prepareSource(
        *context.provider, context.providerPath, context.sessionID, AppPaths::temporaryDirectory());
    const auto releaseCopy = [cleanup = prepared.cleanup] {
        try {
            cleanup();
        } catch (const std::exception&) {
            // A copy that cannot be deleted stays in the temporary folder.
        }
    };
    std::shared_ptr<WebTranscodeHLSSession> session;
    try {
        session = WebTranscodeHLSSession::create(
            context.sessionID, prepared.filePath, context.source, context.selection.videoTrackIndex,
            context.selection.audioTrackIndex, AppPaths::temporaryDirectory());
        const WebTranscodeHLSSession::StartResult started = session->start(context.offsetSeconds);
        StartedWebHLSPlaybackSession result;
        result.sessionID = context.sessionID;
        result.outputDirectory = started.outputDirectory;
        result.durationSeconds = started.durationSeconds;
        result.effectiveStartOffsetSeconds = started.effectiveStartOffsetSeconds;
        result.finalPosition = [session] { return session->currentPositionSeconds(); };
        result.cleanup = [session, releaseCopy](const std::string&) {
            session->stop();
            releaseCopy();
        };
        return result;
    } catch (...) {
        releaseCopy();
        if (session) session->stop();
        throw;
    }
}

ServerMessageHandlers::PreparedWebPlaybackStart ServerMessageHandlers::prepareWebPlaybackStart(
    const std::string& virtualPath, const std::optional<pb::SourceFileFingerprint>& expected,
    int32_t videoTrackIndex, int32_t audioTrackIndex, const pb::BrowserHlsCapabilities& browserCapabilities) {
    const std::optional<std::string> absolutePath =
        pathMapper_ ? pathMapper_->virtualToAbsolute(virtualPath) : std::nullopt;
    if (!absolutePath) throw WebHLSError(kWebPlaybackDomain, 403, kInvalidVirtualPath);
    const std::optional<ResolvedFile> resolved =
        fileAccessProviderFactory_ ? fileAccessProviderFactory_->resolve(*absolutePath) : std::nullopt;
    if (!resolved) throw WebHLSError(kWebPlaybackDomain, 404, kNoProvider);
    const FileProviderInfo info = resolved->provider->fileInfo(resolved->providerPath);
    const pb::SourceFileFingerprint current = sourceFileFingerprint(info);
    if (expected) {
        const bool empty = expected->size_bytes() <= 0 && expected->modified_at_unix_ms() <= 0 &&
                           expected->entity_tag().empty();
        if (!empty && !nativeSourceFingerprintMatches(*expected, current)) {
            throw WebHLSError(kWebPlaybackDomain, 409,
                              std::string(WebPlaybackMessageRules::sourceChangedMessage));
        }
    }
    const pb::FileMetadataResponse metadata = webPlaybackMetadataForVirtualPath(virtualPath, *resolved);
    pb::NativeSourceMediaCharacteristics source =
        webPlaybackSourceCharacteristics(virtualPath, resolved->providerPath, info, metadata);
    const pb::WebPlaybackPlanResponse plan = makeWebPlaybackPlan(
        {{videoTrackIndex, audioTrackIndex, -1}, browserCapabilities, resolved->provider->isLocal()}, source);
    for (const pb::WebPlaybackMechanismEntry& entry : plan.eligible_mechanisms()) {
        if (entry.mechanism() == pb::WEB_PLAYBACK_MECHANISM_TRANSCODE_HLS &&
            entry.reason_code() == pb::NATIVE_PLAYBACK_REASON_CODE_ELIGIBLE) {
            return {*absolutePath, *resolved, std::move(source), current};
        }
    }
    throw WebHLSError(kWebPlaybackDomain, 422, WebPlaybackMessageRules::notEligibleMessage(plan));
}

std::optional<MessageEnvelope> ServerMessageHandlers::handleStartWebPlaybackRequest(
    const pb::StartWebPlaybackRequest& request, const MessageEnvelope& envelope,
    const std::string& clientID) {
    logger_.info("Handling web playback start request: mechanism=" + mechanismText(request.mechanism()));
    playbackTasks_.start([weak = weak_from_this(), request, envelope, clientID] {
        const auto self = weak.lock();
        if (!self) return;
        MessageEnvelope response;
        try {
            response = self->buildStartWebPlaybackResponse(request, envelope, clientID);
        } catch (const std::exception& error) {
            self->logger_.error(std::string("Web playback request failed: ") + error.what());
            response = makeResponseEnvelope(
                envelope, failedStart(request, std::string("Web playback failed: ") + error.what(), true));
        }
        const std::string ids = "(requestID=" + identifierPrefix(envelope.requestID()) +
                                ", clientID=" + identifierPrefix(clientID) + ")";
        const std::shared_ptr<NetworkingCoordinator> coordinator = self->coordinator_.lock();
        if (!coordinator) {
            self->logger_.error("Cannot deliver web playback response: coordinator is nil " + ids);
            return;
        }
        try {
            coordinator->send(response, clientID);
        } catch (const std::exception& error) {
            // A started session stays until it is stopped, its client leaves or it expires.
            self->logger_.error(std::string("Failed to deliver web playback response: ") + error.what() +
                                " " + ids);
        }
    });
    return std::nullopt;
}

MessageEnvelope ServerMessageHandlers::buildStartWebPlaybackResponse(
    const pb::StartWebPlaybackRequest& request, const MessageEnvelope& envelope,
    const std::string& clientID) {
    const auto refuse = [&](const std::string& message, bool withFingerprint = true) {
        return makeResponseEnvelope(envelope, failedStart(request, message, withFingerprint));
    };
    if (!signedInSession(clientID)) return refuse(kAuthenticationRequired, false);
    const std::string path = trimmingWhitespaceAndNewlines(request.path());
    if (path.empty()) return refuse("File path cannot be empty");
    const ProfileContentAccessResult access =
        authorizeProfileContent(clientID, ProfileContentReference::virtualPath(path),
                                ProfileContentAuthorizationIntent::playback, "start_web_playback");
    if (access.failure) return refuse(profileContentFailureText(*access.failure));
    if (const auto refusal = WebPlaybackMessageRules::mechanismRefusal(request.mechanism())) {
        return refuse(std::string(*refusal));
    }
    const std::string extension = EditionFeatureRegistry::pathExtension(path);
    if (EditionFeatureRegistry::cameraRawFileExtensions().contains(extension)) {
        // No camera RAW component is installed in this program.
        return refuse("Camera RAW playback is not available on this server.");
    }
    if (!webMediaRegistry_ || !transcodingSessionManager_) return refuse(kSourceNotAvailableYet);

    const auto startFailed = [&](const std::string& description) {
        logger_.warning("Web playback start failed for " + path + ": " + description);
        return refuse(description);
    };
    PreparedWebPlaybackStart prepared;
    try {
        std::optional<pb::SourceFileFingerprint> expected;
        if (request.has_expected_fingerprint()) expected = request.expected_fingerprint();
        prepared = prepareWebPlaybackStart(path, expected, request.video_track_index(),
                                           request.audio_track_index(), request.browser_capabilities());
    } catch (const std::exception& error) {
        return startFailed(error.what());
    }
    const std::string sessionID = "web-" + text::lowercase(randomUUIDString());
    std::string token;
    try {
        token = generateNativePlaybackURLToken(32);
    } catch (const std::exception&) {
        return startFailed("Unable to generate secure native playback token.");
    }
    WebHLSPlaybackStartContext context;
    context.sessionID = sessionID;
    context.provider = prepared.resolved.provider;
    context.providerPath = prepared.resolved.providerPath;
    context.source = prepared.source;
    context.selection = {request.video_track_index(), request.audio_track_index(), -1};
    context.offsetSeconds = request.offset_seconds();
    StartedWebHLSPlaybackSession started;
    try {
        started = webHLSPlaybackStarter_(context);
    } catch (const std::exception& error) {
        return startFailed(error.what());
    }

    // Whichever registry drops the session first makes the other drop it; the transcode stops once.
    auto coordinator = std::make_shared<WebHLSPlaybackCleanupCoordinator>(started.cleanup);
    const std::weak_ptr<TranscodingSessionManager> sessions = transcodingSessionManager_;
    const std::weak_ptr<WebMediaResourceRegistry> registry = webMediaRegistry_;
    WebMediaSession media;
    media.sessionID = sessionID;
    media.token = token;
    media.directoryURL = started.outputDirectory;
    media.playlistName = WebTranscodeHLSSession::kPlaylistName;
    media.createdAt = WebMediaSession::Clock::now();
    media.cleanup = [coordinator, sessions](const std::string& id) {
        if (const auto manager = sessions.lock()) manager->removeSession(id);
        coordinator->cleanupOnce(id);
    };
    webMediaRegistry_->registerSession(std::move(media), WebMediaResourceRegistry::Clock::now());
    WebHLSPlaybackSessionAccounting accounting;
    accounting.sessionID = sessionID;
    accounting.virtualPath = path;
    accounting.absolutePath = prepared.absolutePath;
    accounting.startOffsetSeconds = started.effectiveStartOffsetSeconds;
    accounting.durationSeconds = started.durationSeconds;
    accounting.finalPosition = started.finalPosition;
    accounting.cleanup = [coordinator, registry](const std::string& id) {
        if (const auto media = registry.lock()) media->unregister(id);
        coordinator->cleanupOnce(id);
    };
    std::optional<SessionProfileContent> profileContent;
    if (access.profileContent) {
        profileContent =
            SessionProfileContent{access.profileContent->profileID,
                                  std::make_shared<ProfileContentSessionMetadata>(*access.profileContent)};
    }
    transcodingSessionManager_->registerWebHLSSession(std::move(accounting), clientID, profileContent);

    const std::shared_ptr<NetworkingCoordinator> networking = coordinator_.lock();
    const std::string host = ServerMediaHostResolver::resolveHost(
        networking ? networking->localIPAddress(clientID) : std::nullopt);
    const uint16_t port = ServerConfiguration(std::nullopt, userDefaults()).httpPort;
    const std::string url =
        WebPlaybackMessageRules::playlistURL(urlHostLiteral(host), port, sessionID, token);
    const std::string loggedURL = WebPlaybackMessageRules::playlistURL(urlHostLiteral(host), port, sessionID,
                                                                       redactedNativePlaybackToken(token));
    const std::string mime = mimeType(WebTranscodeHLSSession::kPlaylistName);
    logger_.info(
        "playback_transition=start from_state=idle to_state=playing outcome=success sessionID=" + sessionID +
        " clientID=" + clientID + " media_type=web_hls mechanism=transcode_hls mime=" + mime +
        " start_offset=" + formatOffset(started.effectiveStartOffsetSeconds) + " url=" + loggedURL);
    pb::StartWebPlaybackResponse response;
    response.set_session_id(sessionID);
    response.set_playback_url(url);
    response.set_mechanism(pb::WEB_PLAYBACK_MECHANISM_TRANSCODE_HLS);
    response.set_duration_seconds(started.durationSeconds);
    response.set_mime_type(mime);
    *response.mutable_fingerprint() = prepared.fingerprint;
    response.set_effective_start_offset_seconds(started.effectiveStartOffsetSeconds);
    return makeResponseEnvelope(envelope, std::move(response));
}

// --- Stop --------------------------------------------------------------------------------------

MessageEnvelope ServerMessageHandlers::stopWebHLSPlaybackSession(
    const MessageEnvelope& envelope, const WebHLSPlaybackSessionAccounting& session,
    const std::string& clientID, const std::optional<std::string>& profileHint) {
    const std::string& sessionID = session.sessionID;
    std::optional<pb::WebPlaybackStatusReport> report;
    if (webMediaRegistry_) report = webMediaRegistry_->lastStatus(sessionID);
    const double reported =
        report ? report->position_seconds() : (session.finalPosition ? session.finalPosition() : 0.0);
    const auto valid = [](double value) { return std::isfinite(value) && value > 0 ? value : 0.0; };
    const double duration = valid(session.durationSeconds);
    double position = valid(reported);
    if (duration > 0 && duration < position) position = duration;
    logger_.info("Stopping active web HLS session: sessionID=" + sessionID);
    transcodingSessionManager_->removeSession(sessionID);
    logger_.info("Stopped web HLS session: sessionID=" + sessionID);
    streamSessionState_->clearSession(sessionID);
    logger_.info("playback_transition=stop from_state=active to_state=stopped outcome=success sessionID=" +
                 sessionID + " clientID=" + clientID +
                 " media_type=web_hls position_seconds=" + formattedNumber("%.3f", position));
    playbackTasks_.start([weak = weak_from_this(), sessionID, clientID, profileHint,
                          path = session.absolutePath,
                          watched = std::max(position - session.startOffsetSeconds, 0.0)] {
        if (const auto self = weak.lock()) {
            self->recordWatchStatsByMediaPathIfNeeded(sessionID, clientID, profileHint, path, watched,
                                                      "stop.web_hls");
        }
    });
    pb::StopPlaybackResponse response;
    response.set_session_id(sessionID);
    response.set_final_position_seconds(position);
    return makeResponseEnvelope(envelope, std::move(response));
}

// --- Status reports ------------------------------------------------------------------------------

std::optional<MessageEnvelope> ServerMessageHandlers::handleWebPlaybackStatusReport(
    const pb::WebPlaybackStatusReport& report, const MessageEnvelope&, const std::string& clientID) {
    if (!signedInSession(clientID)) return std::nullopt;
    const std::string sessionID = trimmingWhitespaceAndNewlines(report.session_id());
    if (sessionID.empty() || !transcodingSessionManager_ || !webMediaRegistry_) return std::nullopt;
    const auto info = transcodingSessionManager_->getWebHLSSessionInfo(sessionID);
    if (!info) {
        logger_.debug("Ignoring web playback status for unknown web HLS session: " + sessionID);
        return std::nullopt;
    }
    if (info->second != clientID) {
        logger_.warning("Ignoring web playback status for session " + sessionID +
                        " from non-owner client: " + identifierPrefix(clientID));
        return std::nullopt;
    }
    webMediaRegistry_->recordStatus(report, WebMediaResourceRegistry::Clock::now());
    return std::nullopt;
}

}  // namespace quillmoor

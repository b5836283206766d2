// Watch time of finished playback sessions, counted once per session for the profile that played
// it, by the media kind of the profile's play history entry for the file.

#include <cmath>
#include <cstdio>

#include "foundation/WhitespaceTrimming.h"
#include "networking/ClientSessionManager.h"
#include "networking/IdentifierPrefix.h"
#include "server/ServerMessageHandlers.h"
#include "server/StreamDelivery.h"
#include "server/VirtualPathMapper.h"
#include "store/DataStore.h"

namespace quillmoor {

namespace {

// The number after the prefix: a run of decimal digits that fits a signed 64-bit integer.
std::optional<int64_t> numberAfterPrefix(std::string_view path, std::string_view prefix) {
    if (!path.starts_with(prefix)) return std::nullopt;
    const std::string_view digits = path.substr(prefix.size());
    if (digits.empty() || digits.size() > 19) return std::nullopt;
    if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    if (digits.size() == 19 && digits > "9223372036854775807") return std::nullopt;
    return std::stoll(std::string(digits));
}

// "podcast:" or "youtube:" followed by an episode number.
bool isEpisodeSourcePath(const std::string& path) {
    return numberAfterPrefix(path, "podcast:") || numberAfterPrefix(path, "youtube:");
}

// "radio:" followed by a station number above 0.
bool isRadioStationPath(const std::string& path) {
    const std::optional<int64_t> station = numberAfterPrefix(path, "radio:");
    return station && *station > 0;
}

}  // namespace

std::string ServerMessageHandlers::watchStatsLine(const std::string& context, const std::string& sessionID,
                                                  const std::string& clientID) {
    return "[WATCH_STATS_EOS_DIAG] context=" + context + " session=" + sessionID +
           " client=" + identifierPrefix(clientID);
}

std::optional<std::string> ServerMessageHandlers::watchStatsProfileID(const std::string& clientID,
                                                                      const std::string& sessionID,
                                                                      const std::string& context) {
    const std::optional<ClientSession> session = sessionManager_->session(clientID);
    if (!session) {
        logger_.debug(watchStatsLine(context, sessionID, clientID) + " skipped=no_client_session");
        return std::nullopt;
    }
    if (!session->profileId || session->profileId->empty()) {
        logger_.debug(watchStatsLine(context, sessionID, clientID) + " skipped=no_profile_id");
        return std::nullopt;
    }
    return session->profileId;
}

std::optional<std::string> ServerMessageHandlers::hintedOrActiveProfileID(
    const std::optional<std::string>& profileIDHint, const std::string& clientID,
    const std::string& sessionID, const std::string& context) {
    if (profileIDHint) {
        std::string trimmed = trimmingWhitespaceAndNewlines(*profileIDHint);
        if (!trimmed.empty()) return trimmed;
    }
    return watchStatsProfileID(clientID, sessionID, context);
}

void ServerMessageHandlers::persistWatchStatsOnce(const std::string& sessionID, const std::string& clientID,
                                                  const std::string& profileID, const std::string& mediaType,
                                                  double watchTimeSeconds, const std::string& context) {
    const std::string line = watchStatsLine(context, sessionID, clientID);
    if (!markWatchStatsRecorded(sessionID)) {
        logger_.debug(line + " skipped=already_recorded");
        return;
    }
    const auto releaseClaim = [&] {
        std::lock_guard lock(watchStatsRecordedSessionsLock_);
        watchStatsRecordedSessions_.erase(sessionID);
    };
    if (!dataStore_) {
        releaseClaim();
        logger_.debug(line + " skipped=no_data_store");
        return;
    }
    const double seconds = watchTimeSeconds >= 0 ? watchTimeSeconds : 0;
    const std::string head = line + " profile=" + profileID + " mediaType=" + mediaType;
    try {
        dataStore_->incrementWatchStats(profileID, mediaType, seconds);
    } catch (const std::exception& error) {
        // A later end of the same session may record it after all.
        releaseClaim();
        logger_.warning(head + " recorded=false error=" + error.what());
        return;
    }
    logger_.info(head + " duration=" + formattedNumber("%.1f", seconds) + "s recorded=true");
}

void ServerMessageHandlers::recordWatchStatsByMediaPathIfNeeded(
    const std::string& sessionID, const std::string& clientID,
    const std::optional<std::string>& profileIDHint, const std::string& absolutePath, double watchTimeSeconds,
    const std::string& context) {
    if (!dataStore_) {
        logger_.debug(watchStatsLine(context, sessionID, clientID) + " skipped=no_data_store");
        return;
    }
    const std::optional<std::string> profileID =
        hintedOrActiveProfileID(profileIDHint, clientID, sessionID, context);
    if (!profileID) return;

    std::string mediaType;
    std::string extendedContext;
    if (isEpisodeSourcePath(absolutePath)) {
        mediaType = "show";
        extendedContext = context + " path=" + absolutePath;
    } else {
        const std::optional<std::string> virtualPath =
            pathMapper_ ? pathMapper_->virtualPath(absolutePath) : std::nullopt;
        const std::string head = watchStatsLine(context, sessionID, clientID) + " profile=" + *profileID;
        if (!virtualPath) {
            logger_.debug(head + " skipped=virtual_path_unmapped");
            return;
        }
        std::optional<std::string> kind;
        try {
            kind = dataStore_->getMediaTypeForFile(*profileID, *virtualPath);
        } catch (const std::exception& error) {
            logger_.warning(head + " path=" + *virtualPath +
                            " skipped=media_type_lookup_failed error=" + error.what());
            return;
        }
        if (!kind) {
            logger_.debug(head + " path=" + *virtualPath + " skipped=no_media_type");
            return;
        }
        mediaType = *kind;
        extendedContext = context + " path=" + *virtualPath;
    }
    persistWatchStatsOnce(sessionID, clientID, *profileID, mediaType, watchTimeSeconds, extendedContext);
}

void ServerMessageHandlers::recordAudioWatchStats(const std::string& sessionID, const std::string& clientID,
                                                  const std::optional<std::string>& profileIDHint,
                                                  const std::string& filePath, double watchTimeSeconds,
                                                  const std::string& context) {
    // Radio is live: its listening time is not counted.
    if (isRadioStationPath(filePath)) return;
    if (isEpisodeSourcePath(filePath)) {
        recordWatchStatsByMediaPathIfNeeded(sessionID, clientID, profileIDHint, filePath, watchTimeSeconds,
                                            context);
        return;
    }
    const std::optional<std::string> profileID =
        hintedOrActiveProfileID(profileIDHint, clientID, sessionID, context);
    if (!profileID) return;
    persistWatchStatsOnce(sessionID, clientID, *profileID, "music", watchTimeSeconds, context);
}

}  // namespace quillmoor

#include "media/NativePlaybackSessionRegistry.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cmath>
#include <filesystem>

#include "foundation/Base64.h"

namespace quillmoor {

namespace {

const char* describe(NativePlaybackSessionError::Kind kind) {
    switch (kind) {
        case NativePlaybackSessionError::Kind::unknownOrExpiredSession:
            return "Native playback session is unknown or expired.";
        case NativePlaybackSessionError::Kind::invalidToken:
            return "Native playback token is invalid.";
        case NativePlaybackSessionError::Kind::fingerprintChanged:
            return "The source file changed after native playback was planned.";
        case NativePlaybackSessionError::Kind::unsupportedResource:
            return "Native playback resource is not available.";
    }
    return "";
}

// Compares without stopping at the first difference, so answer times do not reveal a token.
bool tokensMatch(const std::string& expected, const std::string& given) {
    return expected.size() == given.size() &&
           CRYPTO_memcmp(expected.data(), given.data(), expected.size()) == 0;
}

bool isActive(pb::NativePlaybackState state) {
    return state == pb::NATIVE_PLAYBACK_STATE_STARTING || state == pb::NATIVE_PLAYBACK_STATE_PLAYING ||
           state == pb::NATIVE_PLAYBACK_STATE_PAUSED || state == pb::NATIVE_PLAYBACK_STATE_BUFFERING;
}

}  // namespace

NativePlaybackSessionError::NativePlaybackSessionError(Kind kind)
    : std::runtime_error(describe(kind)), kind_(kind) {}

void NativePlaybackSessionRegistry::registerSession(NativePlaybackSession session,
                                                    NativePlaybackClock::time_point now) {
    std::lock_guard lock(lock_);
    auto id = session.sessionID;
    entries_.insert_or_assign(std::move(id), Entry{std::move(session), now, now, std::nullopt, false});
}

NativePlaybackSession NativePlaybackSessionRegistry::session(const std::string& id, const std::string& token,
                                                             NativePlaybackClock::time_point now) {
    std::lock_guard lock(lock_);
    removeIdleSessionsLocked(now);
    auto found = entries_.find(id);
    if (found == entries_.end()) {
        throw NativePlaybackSessionError(NativePlaybackSessionError::Kind::unknownOrExpiredSession);
    }
    if (!tokensMatch(found->second.session.token, token)) {
        throw NativePlaybackSessionError(NativePlaybackSessionError::Kind::invalidToken);
    }
    return found->second.session;
}

void NativePlaybackSessionRegistry::recordStatus(const pb::NativePlaybackStatusReport& report,
                                                 NativePlaybackClock::time_point now) {
    std::lock_guard lock(lock_);
    auto found = entries_.find(report.session_id());
    if (found == entries_.end()) return;
    auto& entry = found->second;
    if (isActive(report.state())) {
        entry.lastAccessedAt = now;
        entry.hasClientActivity = true;
    }
    auto normalised = sanitizedNativeStatusReport(report);
    const bool outOfOrder = entry.lastStatus && entry.lastStatus->reported_at_unix_ms() > 0 &&
                            normalised.reported_at_unix_ms() < entry.lastStatus->reported_at_unix_ms();
    if (!outOfOrder) entry.lastStatus = std::move(normalised);
}

void NativePlaybackSessionRegistry::markAccessed(const std::string& sessionID,
                                                 NativePlaybackClock::time_point now) {
    std::lock_guard lock(lock_);
    if (auto found = entries_.find(sessionID); found != entries_.end()) {
        found->second.lastAccessedAt = now;
        found->second.hasClientActivity = true;
    }
}

void NativePlaybackSessionRegistry::remove(const std::string& sessionID) {
    std::lock_guard lock(lock_);
    entries_.erase(sessionID);
}

std::optional<NativePlaybackSessionRegistry::Entry> NativePlaybackSessionRegistry::entry(
    const std::string& sessionID) {
    std::lock_guard lock(lock_);
    auto found = entries_.find(sessionID);
    if (found == entries_.end()) return std::nullopt;
    return found->second;
}

std::vector<NativePlaybackSession> NativePlaybackSessionRegistry::removeIdleSessions(
    NativePlaybackClock::time_point now) {
    std::lock_guard lock(lock_);
    return removeIdleSessionsLocked(now);
}

std::vector<NativePlaybackSession> NativePlaybackSessionRegistry::removeIdleSessionsLocked(
    NativePlaybackClock::time_point now) {
    std::vector<NativePlaybackSession> removed;
    const auto cutoff = now - idleTimeout;
    std::erase_if(entries_, [&](auto& item) {
        if (!(item.second.lastAccessedAt < cutoff)) return false;
        removed.push_back(std::move(item.second.session));
        return true;
    });
    return removed;
}

std::vector<NativePlaybackSession> NativePlaybackSessionRegistry::removeInactiveSessions(
    NativePlaybackClock::time_point now, std::chrono::duration<double> pendingActivationTimeout,
    std::chrono::duration<double> activeIdleTimeout) {
    std::lock_guard lock(lock_);
    const auto pendingCutoff =
        now - std::chrono::duration_cast<NativePlaybackClock::duration>(pendingActivationTimeout);
    const auto activeCutoff =
        now - std::chrono::duration_cast<NativePlaybackClock::duration>(activeIdleTimeout);
    std::vector<NativePlaybackSession> removed;
    std::erase_if(entries_, [&](auto& item) {
        const auto& entry = item.second;
        const bool expired = entry.hasClientActivity ? entry.lastAccessedAt < activeCutoff
                                                     : entry.registeredAt < pendingCutoff;
        if (expired) removed.push_back(std::move(item.second.session));
        return expired;
    });
    return removed;
}

std::string generateNativePlaybackURLToken(size_t byteCount) {
    if (byteCount < 16) throw std::invalid_argument("A native playback token needs at least 16 random bytes");
    std::vector<uint8_t> bytes(byteCount);
    if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
        throw std::runtime_error("Unable to generate secure native playback token.");
    }
    std::string text = base64Encode(bytes);
    std::erase(text, '=');
    std::replace(text.begin(), text.end(), '+', '-');
    std::replace(text.begin(), text.end(), '/', '_');
    return text;
}

std::string redactedNativePlaybackToken(std::string_view token) {
    auto isSpace = [](unsigned char c) { return std::isspace(c) != 0; };
    while (!token.empty() && isSpace(token.front())) token.remove_prefix(1);
    while (!token.empty() && isSpace(token.back())) token.remove_suffix(1);
    if (token.size() < 11) return "<redacted>";
    return std::string(token.substr(0, 6)) + "..." + std::string(token.substr(token.size() - 4));
}

std::string nativePlaybackResourceName(pb::NativePlaybackMechanism mechanism, std::string_view path) {
    switch (mechanism) {
        case pb::NATIVE_PLAYBACK_MECHANISM_DIRECT_FILE: {
            const auto name = std::filesystem::path(std::string(path)).filename().string();
            const auto dot = name.rfind('.');
            if (dot == std::string::npos) return "source.bin";
            std::string extension = name.substr(dot + 1);
            std::transform(extension.begin(), extension.end(), extension.begin(),
                           [](unsigned char c) { return char(std::tolower(c)); });
            return "source." + extension;
        }
        case pb::NATIVE_PLAYBACK_MECHANISM_REMUX_HLS:
        case pb::NATIVE_PLAYBACK_MECHANISM_REMUX_HLS_V2:
            return "playlist.m3u8";
        default:
            return "source.bin";
    }
}

pb::NativePlaybackStatusReport sanitizedNativeStatusReport(pb::NativePlaybackStatusReport report) {
    const double duration = std::isfinite(report.duration_seconds()) && report.duration_seconds() > 0
                                ? report.duration_seconds()
                                : 0;
    double position = std::isfinite(report.position_seconds()) && report.position_seconds() > 0
                          ? report.position_seconds()
                          : 0;
    if (duration > 0 && position > duration) position = duration;
    report.set_duration_seconds(duration);
    report.set_position_seconds(position);
    if (report.reported_at_unix_ms() < 0) report.set_reported_at_unix_ms(0);
    return report;
}

}  // namespace quillmoor

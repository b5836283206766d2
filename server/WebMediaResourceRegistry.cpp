#include "server/WebMediaResourceRegistry.h"

#include <cmath>
#include <fstream>
#include <iterator>

#include "foundation/Text.h"
#include "media/NativeRemuxPlaylists.h"

namespace quillmoor {

namespace fs = std::filesystem;

namespace {

constexpr const char* kPlaylistExtension = ".m3u8";

std::chrono::system_clock::duration seconds(double value) {
    return std::chrono::duration_cast<std::chrono::system_clock::duration>(
        std::chrono::duration<double>(value));
}

}  // namespace

bool WebMediaResourceRegistry::Entry::isExpired(TimePoint pausedCutoff, TimePoint activeCutoff,
                                                TimePoint noActivityCutoff) const {
    if (!hasClientActivity) return registeredAt < noActivityCutoff;
    if (lastStatus) {
        const int state = static_cast<int>(lastStatus->state());
        if (state == pb::NATIVE_PLAYBACK_STATE_STOPPED) return true;
        if (state == pb::NATIVE_PLAYBACK_STATE_PAUSED) return lastAccessedAt < pausedCutoff;
    }
    return lastAccessedAt < activeCutoff;
}

std::shared_ptr<WebMediaResourceRegistry> WebMediaResourceRegistry::create() {
    return std::shared_ptr<WebMediaResourceRegistry>(new WebMediaResourceRegistry());
}

WebMediaResourceRegistry::~WebMediaResourceRegistry() {
    if (!reaper_.joinable()) return;
    reaper_.request_stop();
    reaperWake_.notify_all();
    // The reaper may hold the last reference for a moment; it cannot wait for itself.
    if (reaper_.get_id() == std::this_thread::get_id()) {
        reaper_.detach();
    } else {
        reaper_.join();
    }
}

void WebMediaResourceRegistry::registerSession(WebMediaSession session, TimePoint at) {
    {
        std::lock_guard lock(mutex_);
        const std::string id = session.sessionID;
        entries_[id] = Entry{std::move(session), at, at, std::nullopt, false};
    }
    startReaperIfNeeded();
}

void WebMediaResourceRegistry::startReaperIfNeeded() {
    std::lock_guard lock(mutex_);
    if (reaper_.joinable()) return;
    // The loop holds the registry only while it reaps.
    reaper_ = std::jthread(
        [weak = weak_from_this()](std::stop_token stop) { reaperLoopOf(weak, std::move(stop)); });
}

void WebMediaResourceRegistry::reaperLoopOf(const std::weak_ptr<WebMediaResourceRegistry>& weak,
                                            std::stop_token stop) {
    std::mutex waitLock;
    for (;;) {
        if (stop.stop_requested()) return;
        {
            std::condition_variable_any* wake = nullptr;
            if (const auto self = weak.lock()) wake = &self->reaperWake_;
            if (!wake) return;
            // The registry's destructor requests the stop and wakes the wait before it goes.
            std::unique_lock lock(waitLock);
            wake->wait_for(lock, stop, seconds(kReaperIntervalSeconds), [] { return false; });
        }
        if (stop.stop_requested()) return;
        const auto self = weak.lock();
        if (!self) return;
        const TimePoint cutoff = Clock::now() - seconds(kIdleTimeoutSeconds);
        runCleanups(self->removeEntries(
            [cutoff](const std::string&, const Entry& entry) { return entry.lastAccessedAt < cutoff; }));
    }
}

pb::WebPlaybackStatusReport WebMediaResourceRegistry::sanitizedStatusReport(
    pb::WebPlaybackStatusReport report) {
    const auto positive = [](double value) { return std::isfinite(value) && value > 0 ? value : 0.0; };
    report.set_position_seconds(positive(report.position_seconds()));
    report.set_duration_seconds(positive(report.duration_seconds()));
    if (report.duration_seconds() > 0 && report.duration_seconds() < report.position_seconds()) {
        report.set_position_seconds(report.duration_seconds());
    }
    if (!(std::isfinite(report.playback_rate()) && report.playback_rate() > 0)) report.set_playback_rate(1.0);
    if (report.observed_bitrate_bps() < 1) report.set_observed_bitrate_bps(0);
    if (report.reported_at_unix_ms() < 1) report.set_reported_at_unix_ms(0);
    return report;
}

void WebMediaResourceRegistry::recordStatus(const pb::WebPlaybackStatusReport& report, TimePoint at) {
    std::lock_guard lock(mutex_);
    const auto found = entries_.find(report.session_id());
    if (found == entries_.end()) return;
    Entry& entry = found->second;
    pb::WebPlaybackStatusReport sanitized = sanitizedStatusReport(report);
    if (entry.lastStatus && entry.lastStatus->reported_at_unix_ms() > 0 &&
        (sanitized.reported_at_unix_ms() == 0 ||
         sanitized.reported_at_unix_ms() < entry.lastStatus->reported_at_unix_ms())) {
        return;
    }
    entry.lastStatus = std::move(sanitized);
    entry.lastAccessedAt = at;
    entry.hasClientActivity = true;
}

std::optional<pb::WebPlaybackStatusReport> WebMediaResourceRegistry::lastStatus(
    const std::string& sessionID) const {
    std::lock_guard lock(mutex_);
    const auto found = entries_.find(sessionID);
    if (found == entries_.end()) return std::nullopt;
    return found->second.lastStatus;
}

std::size_t WebMediaResourceRegistry::count() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
}

WebMediaResourceResponse WebMediaResourceRegistry::makeWebMediaErrorResponse(
    int statusCode, const std::string& reasonPhrase) {
    WebMediaResourceResponse response;
    response.isError = true;
    response.errorBody = std::to_string(statusCode) + " " + reasonPhrase;
    response.head.statusCode = statusCode;
    response.head.reasonPhrase = reasonPhrase;
    response.head.headers = {{"Content-Type", "text/plain"},
                             {"Content-Length", std::to_string(response.errorBody.size())},
                             {"Connection", "keep-alive"}};
    return response;
}

bool WebMediaResourceRegistry::isFileURL(const fs::path& file, const fs::path& directory) {
    std::error_code error;
    const fs::path resolvedFile = fs::weakly_canonical(file.lexically_normal(), error);
    if (error) return false;
    const fs::path resolvedDirectory = fs::weakly_canonical(directory.lexically_normal(), error);
    if (error) return false;
    std::string prefix = resolvedDirectory.string();
    while (prefix.size() > 1 && prefix.ends_with('/')) prefix.pop_back();
    return resolvedFile.string().starts_with(prefix + "/");
}

WebMediaResourceResponse WebMediaResourceRegistry::resource(const std::string& sessionID,
                                                            const std::string& token,
                                                            const std::string& resourceName, bool isHEAD,
                                                            const std::optional<std::string>& rangeHeader,
                                                            TimePoint now) {
    reapIdleSessions(now);
    const WebMediaResourceResponse forbidden = makeWebMediaErrorResponse(403, "Forbidden");
    if (!isSafeHTTPFileName(resourceName)) return forbidden;
    fs::path directory;
    {
        std::lock_guard lock(mutex_);
        const auto found = entries_.find(sessionID);
        if (found == entries_.end()) return forbidden;
        if (found->second.session.token != token) return forbidden;
        directory = found->second.session.directoryURL;
    }
    const fs::path file = directory / resourceName;
    if (!isFileURL(file, directory)) return forbidden;
    std::error_code error;
    const fs::file_status status = fs::status(file, error);
    if (error || !fs::exists(status) || fs::is_directory(status)) {
        return makeWebMediaErrorResponse(404, "Not Found");
    }
    WebMediaResourceResponse response = resourceName.ends_with(kPlaylistExtension)
                                            ? playlistAnswer(file, resourceName, isHEAD)
                                            : fileAnswer(file, resourceName, sessionID, isHEAD, rangeHeader);
    if (!response.isError) noteAccess(sessionID, now);
    return response;
}

void WebMediaResourceRegistry::noteAccess(const std::string& sessionID, TimePoint now) {
    std::lock_guard lock(mutex_);
    const auto found = entries_.find(sessionID);
    if (found == entries_.end()) return;
    found->second.lastAccessedAt = now;
    found->second.hasClientActivity = true;
}

WebMediaResourceResponse WebMediaResourceRegistry::playlistAnswer(const fs::path& file,
                                                                  const std::string& name,
                                                                  bool isHEAD) const {
    std::ifstream stream(file, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
    if (!stream.is_open() || (stream.fail() && !stream.eof())) {
        return makeWebMediaErrorResponse(500, "Internal Server Error");
    }
    std::string data =
        text::isValidUTF8(text) ? remuxplaylist::rewriteMediaPlaylist(text, false, 0) : std::move(text);
    auto [head, body] = makeDataResponse(isHEAD, std::move(data), mimeType(name));
    WebMediaResourceResponse response;
    response.head = std::move(head);
    if (body)
        response.body = WebMediaResourceBody{WebMediaResourceBody::Kind::data, std::move(*body), {}, {}, {}};
    return response;
}

WebMediaResourceResponse WebMediaResourceRegistry::fileAnswer(
    const fs::path& file, const std::string& name, const std::string& sessionID, bool isHEAD,
    const std::optional<std::string>& rangeHeader) const {
    std::error_code error;
    const auto size = fs::file_size(file, error);
    if (error) return makeWebMediaErrorResponse(500, "Internal Server Error");
    auto [head, range] = makeFileResponse(isHEAD, rangeHeader, static_cast<int64_t>(size), mimeType(name),
                                          "private, no-store");
    WebMediaResourceResponse response;
    response.head = std::move(head);
    if (range)
        response.body = WebMediaResourceBody{WebMediaResourceBody::Kind::file, {}, file, *range, sessionID};
    return response;
}

std::optional<WebMediaSession> WebMediaResourceRegistry::unregister(const std::string& sessionID) {
    std::optional<WebMediaSession> removed;
    {
        std::lock_guard lock(mutex_);
        const auto found = entries_.find(sessionID);
        if (found == entries_.end()) return std::nullopt;
        removed = std::move(found->second.session);
        entries_.erase(found);
    }
    runCleanups({*removed});
    return removed;
}

void WebMediaResourceRegistry::removeAll() {
    runCleanups(removeEntries([](const std::string&, const Entry&) { return true; }));
}

std::vector<WebMediaSession> WebMediaResourceRegistry::reapIdleSessions(TimePoint now) {
    const TimePoint cutoff = now - seconds(kIdleTimeoutSeconds);
    std::vector<WebMediaSession> removed = removeEntries(
        [cutoff](const std::string&, const Entry& entry) { return entry.lastAccessedAt < cutoff; });
    runCleanups(removed);
    return removed;
}

std::vector<WebMediaSession> WebMediaResourceRegistry::removeEntries(
    const std::function<bool(const std::string&, const Entry&)>& predicate) {
    std::vector<WebMediaSession> removed;
    std::lock_guard lock(mutex_);
    for (auto it = entries_.begin(); it != entries_.end();) {
        if (predicate(it->first, it->second)) {
            removed.push_back(std::move(it->second.session));
            it = entries_.erase(it);
        } else {
            ++it;
        }
    }
    return removed;
}

void WebMediaResourceRegistry::runCleanups(const std::vector<WebMediaSession>& sessions) {
    for (const WebMediaSession& session : sessions) {
        if (session.cleanup) session.cleanup(session.sessionID);
    }
}

}  // namespace quillmoor

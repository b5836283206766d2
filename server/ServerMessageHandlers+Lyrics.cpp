// Lyrics of the song a client plays: title and artist from the request, else from the catalogue
// or the file's own tags, searched through the metadata provider manager.

#include "library/LRCLibProvider.h"
#include "library/ProviderManager.h"
#include "server/ServerMessageHandlers.h"

namespace quillmoor {

namespace {

pb::LyricsResponse lyricsFailure(const std::string& message) {
    pb::LyricsResponse response;
    response.set_error_message(message);
    return response;
}

}  // namespace

void ServerMessageHandlers::addLyricsHandlers(std::unordered_map<int, CaseHandler>& handlers) {
    handlers.emplace(PayloadCase<pb::LyricsRequest>::fieldNumber,
                     [](ServerMessageHandlers& self, const MessageEnvelope& envelope,
                        const std::string& clientID) -> std::optional<MessageEnvelope> {
                         return self.handleLyricsRequest(envelope.lyricsRequest(), envelope, clientID);
                     });
}

MessageEnvelope ServerMessageHandlers::handleLyricsRequest(const pb::LyricsRequest& request,
                                                           const MessageEnvelope& envelope,
                                                           const std::string& clientID) {
    logger_.debug("[LYRICS] Handling lyrics request: title='" + request.title() + "', artist='" +
                  request.artist_name() + "', path='" + request.file_path() + "'");
    if (!signedInSession(clientID))
        return makeResponseEnvelope(envelope, lyricsFailure(kAuthenticationRequired));
    if (!providerManager_)
        return makeResponseEnvelope(envelope, lyricsFailure("No lyrics provider configured"));

    std::string title = request.title();
    std::string artist = request.artist_name();
    std::optional<std::string> album =
        request.album_name().empty() ? std::nullopt : std::optional<std::string>(request.album_name());
    std::optional<double> duration =
        request.duration_seconds() > 0 ? std::optional<double>(request.duration_seconds()) : std::nullopt;
    if (title.empty() || artist.empty()) {
        const ResolvedSongInfo info = resolveSongInfo(request.file_path());
        // What the library knows wins over the request's texts; the request's duration wins.
        if (info.title) title = *info.title;
        if (info.artist) artist = *info.artist;
        if (info.album) album = info.album;
        if (!duration) duration = info.durationSeconds;
        if (title.empty() || artist.empty()) {
            return makeResponseEnvelope(envelope, lyricsFailure("Could not determine song title and artist"));
        }
    }
    std::optional<LyricsResult> result;
    try {
        result = providerManager_->searchLyricsHybrid(title, artist, album, duration);
    } catch (const std::exception& error) {
        logger_.error(std::string("[LYRICS] Lyrics search failed: ") + error.what());
        return makeResponseEnvelope(envelope,
                                    lyricsFailure(std::string("Lyrics search failed: ") + error.what()));
    }
    if (!result) return makeResponseEnvelope(envelope, lyricsFailure("No lyrics found"));

    pb::LyricsResponse response;
    const bool hasSynced = result->syncedLyrics && !result->syncedLyrics->empty();
    if (hasSynced) {
        for (const LRCLine& line : LRCLibProvider::parseSyncedLyrics(*result->syncedLyrics)) {
            pb::SyncedLyricLine& synced = *response.add_synced_lines();
            synced.set_time_seconds(line.time);
            synced.set_text(line.text);
        }
    }
    response.set_plain_lyrics(result->plainLyrics.value_or(""));
    response.set_has_synced(hasSynced);
    response.set_source(result->source);
    logger_.info("[LYRICS] Returning lyrics for '" + title + "' by '" + artist + "' (synced: " +
                 (hasSynced ? "true" : "false") + ", lines: " + std::to_string(response.synced_lines_size()) +
                 ", source: " + result->source + ")");
    return makeResponseEnvelope(envelope, std::move(response));
}

}  // namespace quillmoor

#include "foundation/Text.h"
#include "store/SQLiteDataStore.h"
#include "store/SanitizedCameraRTSPURL.h"

namespace quillmoor {

namespace {

constexpr const char* kCameraColumns =
    "SELECT id, endpoint_uuid, name, onvif_device_url, onvif_profile_token, rtsp_url, username, transport, "
    "accept_invalid_certs, manufacturer, model, video_codec, audio_codec, width, height, framerate, "
    "has_audio, "
    "sort_order, added_at, last_played_at, unavailable_reason ";

bool presentAndNonZero(const SQLValue& value) {
    auto number = sqliteInt64(value);
    return number && *number != 0;
}

// The stream address without credentials; the embedded user name and password are dropped here.
std::string sanitizedStreamAddress(const std::string& rtspURL) {
    auto sanitized = SanitizedCameraRTSPURL::fromString(rtspURL);
    if (!sanitized) throw DataStoreError::queryFailed("Camera RTSP URL is invalid");
    return sanitized->url;
}

std::string normalizedTransport(const std::string& transport) {
    std::string value = text::lowercase(text::trimWhitespaceAndLineBreaks(transport));
    if (value != "tcp" && value != "udp")
        throw DataStoreError::queryFailed("Camera RTSP transport is invalid");
    return value;
}

}  // namespace

LiveSourceStore::CameraRow LiveSourceStore::parseCameraRow(const SQLRow& row) {
    CameraRow camera;
    camera.id = sqliteInt64(row.at(0)).value_or(0);
    camera.endpointUUID = readText(row.at(1));
    camera.name = readText(row.at(2)).value_or("");
    camera.onvifDeviceURL = readText(row.at(3));
    camera.onvifProfileToken = readText(row.at(4));
    camera.rtspURL = readText(row.at(5)).value_or("");
    camera.username = readText(row.at(6));
    camera.transport = readText(row.at(7)).value_or("tcp");
    camera.acceptInvalidCerts = presentAndNonZero(row.at(8));
    camera.manufacturer = readText(row.at(9));
    camera.model = readText(row.at(10));
    camera.videoCodec = readText(row.at(11));
    camera.audioCodec = readText(row.at(12));
    camera.width = sqliteInt(row.at(13));
    camera.height = sqliteInt(row.at(14));
    camera.framerate = sqliteDouble(row.at(15));
    camera.hasAudio = presentAndNonZero(row.at(16));
    camera.sortOrder = sqliteInt(row.at(17)).value_or(0);
    camera.addedAt = sqliteDouble(row.at(18)).value_or(0);
    camera.lastPlayedAt = sqliteDouble(row.at(19));
    camera.unavailableReason = cameraUnavailableMessage(readText(row.at(20)));
    return camera;
}

std::vector<LiveSourceStore::CameraRow> LiveSourceStore::getCameras() {
    return performRead("Failed to list cameras: ", [&] {
        std::vector<CameraRow> cameras;
        for (const auto& row : query(std::string(kCameraColumns) +
                                     "FROM cameras ORDER BY sort_order ASC, name COLLATE NOCASE ASC")) {
            cameras.push_back(parseCameraRow(row));
        }
        return cameras;
    });
}

std::optional<LiveSourceStore::CameraRow> LiveSourceStore::getCamera(int64_t id) {
    return performRead(
        FailureText("Failed to load camera " + std::to_string(id) + ": ", "Failed to load camera: "),
        [&]() -> std::optional<CameraRow> {
            auto rows = query(std::string(kCameraColumns) + "FROM cameras WHERE id = ? LIMIT 1", {id});
            if (rows.empty()) return std::nullopt;
            return parseCameraRow(rows.front());
        });
}

int64_t LiveSourceStore::addCamera(const CameraInsert& camera, double addedAt) {
    const std::string url = sanitizedStreamAddress(camera.rtspURL);
    const std::string transport = normalizedTransport(camera.transport);
    std::optional<std::string> endpoint;
    if (camera.endpointUUID) {
        endpoint = normalizedCameraEndpointUUID(camera.endpointUUID);
        if (!endpoint) throw DataStoreError::queryFailed("Camera endpoint reference is invalid");
    }
    return perform("Failed to add camera: ", [&] {
        run("INSERT INTO cameras (endpoint_uuid, name, onvif_device_url, onvif_profile_token, rtsp_url, "
            "username, "
            "transport, accept_invalid_certs, manufacturer, model, video_codec, audio_codec, width, height, "
            "framerate, has_audio, sort_order, added_at) "
            "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 0, ?)",
            {bindValue(endpoint), camera.name, bindValue(camera.onvifDeviceURL),
             bindValue(camera.onvifProfileToken), url, bindValue(camera.username), transport,
             int64_t{camera.acceptInvalidCerts ? 1 : 0}, bindValue(camera.manufacturer),
             bindValue(camera.model), bindValue(camera.videoCodec), bindValue(camera.audioCodec),
             bindValue(camera.width), bindValue(camera.height), bindValue(camera.framerate),
             int64_t{camera.hasAudio ? 1 : 0}, addedAt});
        return lastInsertRowId();
    });
}

bool LiveSourceStore::removeCamera(int64_t id) {
    return perform(
        FailureText("Failed to remove camera " + std::to_string(id) + ": ", "Failed to remove camera: "),
        [&] {
            run("DELETE FROM cameras WHERE id = ?", {id});
            return changes() > 0;
        });
}

bool LiveSourceStore::saveCameraEdit(int64_t id, const std::string& name, const std::string& rtspURL,
                                     const std::optional<std::string>& username, const std::string& transport,
                                     bool acceptInvalidCerts, bool connectionChanged,
                                     const std::optional<CameraProbeResult>& probeResult) {
    const std::string trimmedName = text::trimWhitespaceAndLineBreaks(name);
    if (trimmedName.empty()) throw DataStoreError::queryFailed("Camera name is invalid");
    const std::string url = sanitizedStreamAddress(rtspURL);
    const std::string normalized = normalizedTransport(transport);
    std::optional<std::string> user;
    if (username) {
        user = text::trimWhitespaceAndLineBreaks(*username);
        if (user->empty()) user.reset();
    }

    std::string assignments = "name = ?, rtsp_url = ?, username = ?, transport = ?, accept_invalid_certs = ?";
    std::vector<SQLValue> bindings{trimmedName, url, bindValue(user), normalized,
                                   int64_t{acceptInvalidCerts ? 1 : 0}};
    if (probeResult) {
        // Fresh probe values describe the stream as it is now, so an earlier failure is cleared.
        assignments +=
            ", video_codec = ?, audio_codec = ?, width = ?, height = ?, framerate = ?, has_audio = ?, "
            "unavailable_reason = NULL";
        bindings.insert(bindings.end(),
                        {probeResult->videoCodec, bindValue(probeResult->audioCodec),
                         bindValue(probeResult->width), bindValue(probeResult->height),
                         bindValue(probeResult->framerate), int64_t{probeResult->hasAudio ? 1 : 0}});
    } else if (connectionChanged) {
        // The old probe values no longer describe the new connection.
        assignments +=
            ", video_codec = NULL, audio_codec = NULL, width = NULL, height = NULL, framerate = NULL, "
            "has_audio = 0, unavailable_reason = NULL";
    }
    bindings.push_back(id);
    return perform(FailureText("Failed to save camera " + std::to_string(id) + " editor snapshot: ",
                               "Failed to update camera: "),
                   [&] {
                       run("UPDATE cameras SET " + assignments + " WHERE id = ?", bindings);
                       return changes() > 0;
                   });
}

void LiveSourceStore::touchCameraPlayed(int64_t id, double at) {
    Access access(core_);
    try {
        run("UPDATE cameras SET last_played_at = ? WHERE id = ?", {at, id});
    } catch (const std::exception& error) {
        logger_.warning("Failed to stamp camera " + std::to_string(id) +
                        " last_played_at: " + describeError(error));
    }
}

void LiveSourceStore::setCameraUnavailable(int64_t id, const std::optional<std::string>& reason) {
    perform(FailureText("Failed to set camera " + std::to_string(id) + " unavailable_reason: ",
                        "Failed to update camera: "),
            [&] {
                run("UPDATE cameras SET unavailable_reason = ? WHERE id = ?",
                    {bindValue(cameraUnavailableMessage(reason)), id});
            });
}

}  // namespace quillmoor

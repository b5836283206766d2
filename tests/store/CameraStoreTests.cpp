#include <functional>
#include <string>

#include "store/SanitizedCameraRTSPURL.h"
#include "tests/store/LiveSourceStoreFixture.h"

namespace quillmoor::testing {
namespace {

class CameraStoreTest : public LiveSourceStoreTest {
protected:
    CameraInsert insert(const std::string& name, const std::string& url = "rtsp://cam.local:554/stream") {
        CameraInsert c;
        c.name = name;
        c.rtspURL = url;
        c.transport = "tcp";
        return c;
    }

    std::string storedURL(int64_t id) {
        return readText(rows("SELECT rtsp_url FROM cameras WHERE id = ?", {id}).front().at(0)).value_or("");
    }

    void expectRejected(const std::function<void()>& body, const std::string& text) {
        auto error = storeError(body);
        EXPECT_EQ(error.kind(), DataStoreError::Kind::queryFailed);
        EXPECT_EQ(error.message(), text);
    }
};

TEST_F(CameraStoreTest, AddStoresSanitisedAddressAndReadsBack) {
    EXPECT_TRUE(store_->getCameras().empty());
    EXPECT_FALSE(store_->getCamera(1));
    EXPECT_FALSE(store_->removeCamera(1));

    CameraInsert c = insert("  Porch  ", "  RTSP://admin:p%40ss@cam.local:8554/live/ch1?profile=main  ");
    c.endpointUUID = "URN:UUID:ABCDEF-0123";
    c.onvifDeviceURL = "http://cam.local/onvif/device_service";
    c.onvifProfileToken = "Profile_1";
    c.username = "viewer";
    c.transport = " UDP ";
    c.acceptInvalidCerts = true;
    c.manufacturer = "Acme";
    c.videoCodec = "H264";
    c.width = 1920;
    c.height = 1080;
    c.framerate = 25.0;
    c.hasAudio = true;
    int64_t id = store_->addCamera(c, 1700000000.25);

    auto row = store_->getCamera(id);
    ASSERT_TRUE(row);
    CameraRow expected;
    expected.id = id;
    expected.endpointUUID = "urn:uuid:abcdef-0123";
    expected.name = "  Porch  ";
    expected.onvifDeviceURL = c.onvifDeviceURL;
    expected.onvifProfileToken = c.onvifProfileToken;
    expected.rtspURL = "rtsp://cam.local:8554/live/ch1?profile=main";
    expected.username = "viewer";
    expected.transport = "udp";
    expected.acceptInvalidCerts = true;
    expected.manufacturer = "Acme";
    expected.videoCodec = "H264";
    expected.width = 1920;
    expected.height = 1080;
    expected.framerate = 25.0;
    expected.hasAudio = true;
    expected.addedAt = 1700000000.25;
    EXPECT_EQ(*row, expected);
    // The password that was typed into the address is nowhere in the database.
    EXPECT_EQ(count("SELECT COUNT(*) FROM cameras WHERE rtsp_url LIKE '%p%40ss%' OR rtsp_url LIKE '%p@ss%'"), 0);
}

TEST_F(CameraStoreTest, SanitisedStreamAddresses) {
    auto sanitized = SanitizedCameraRTSPURL::fromString("rtsps://user:se%3Acret@10.0.0.2/a");
    ASSERT_TRUE(sanitized);
    EXPECT_EQ(sanitized->url, "rtsps://10.0.0.2/a");
    EXPECT_EQ(sanitized->embeddedUsername, std::optional<std::string>("user"));
    EXPECT_EQ(sanitized->embeddedPassword, std::optional<std::string>("se:cret"));
    auto plain = SanitizedCameraRTSPURL::fromString("rtsp://cam");
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->url, "rtsp://cam");
    EXPECT_FALSE(plain->embeddedUsername);
    for (const char* bad : {"http://cam/stream", "rtsp:///nohost", "   ", "not a url", "rtsp://user:pw@/x"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(SanitizedCameraRTSPURL::fromString(bad));
    }
}

TEST_F(CameraStoreTest, InputRejectionsOfAddInTheirOrder) {
    CameraInsert badURL = insert("A", "http://cam/stream");
    badURL.transport = "quic";
    expectRejected([&] { store_->addCamera(badURL, 1); }, "Camera RTSP URL is invalid");
    CameraInsert badTransport = insert("A");
    badTransport.transport = "quic";
    expectRejected([&] { store_->addCamera(badTransport, 1); }, "Camera RTSP transport is invalid");
    CameraInsert badEndpoint = insert("A");
    badEndpoint.endpointUUID = "urn:uuid:";
    expectRejected([&] { store_->addCamera(badEndpoint, 1); }, "Camera endpoint reference is invalid");
    EXPECT_EQ(count("SELECT COUNT(*) FROM cameras"), 0);
}

TEST_F(CameraStoreTest, EndpointReferenceNormalisation) {
    EXPECT_EQ(normalizedCameraEndpointUUID(std::string("URN:UUID:AB-12")), "urn:uuid:ab-12");
    EXPECT_EQ(normalizedCameraEndpointUUID(std::string("uuid:AB-12")), "urn:uuid:ab-12");
    EXPECT_EQ(normalizedCameraEndpointUUID(std::string("  AB-12\n")), "urn:uuid:ab-12");
    EXPECT_EQ(normalizedCameraEndpointUUID(std::string(512, 'a')), std::optional<std::string>("urn:uuid:" + std::string(512, 'a')));
    for (const std::string& bad : {std::string("urn:uuid:"), std::string("ab 12"), std::string("ab\t12"),
                                   std::string(513, 'a'), std::string("ab\x01" "12"), std::string("  ")}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(normalizedCameraEndpointUUID(bad));
    }
    EXPECT_FALSE(normalizedCameraEndpointUUID(std::nullopt));

    // Several profiles of one device share an endpoint reference; an absent one is stored as NULL.
    CameraInsert a = insert("Main");
    a.endpointUUID = "uuid:dev";
    CameraInsert b = insert("Sub");
    b.endpointUUID = "urn:uuid:DEV";
    store_->addCamera(a, 1);
    store_->addCamera(b, 1);
    store_->addCamera(insert("Plain"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM cameras WHERE endpoint_uuid = 'urn:uuid:dev'"), 2);
    EXPECT_EQ(count("SELECT COUNT(*) FROM cameras WHERE endpoint_uuid IS NULL"), 1);
}

TEST_F(CameraStoreTest, EditorSaveAndProbeColumns) {
    CameraInsert c = insert("Yard");
    c.videoCodec = "H265";
    c.width = 640;
    c.hasAudio = true;
    c.manufacturer = "Acme";
    int64_t id = store_->addCamera(c, 10);
    store_->setCameraUnavailable(id, std::string("connection refused"));

    // No probe, connection unchanged: probe columns and the reason stay.
    EXPECT_TRUE(store_->saveCameraEdit(id, "  Back yard ", "rtsp://u:p@cam.local/new", std::string("   "), "TCP",
                                       false, false, std::nullopt));
    auto row = *store_->getCamera(id);
    EXPECT_EQ(row.name, "Back yard");
    EXPECT_EQ(row.rtspURL, "rtsp://cam.local/new");
    EXPECT_EQ(row.username, std::nullopt);
    EXPECT_EQ(row.videoCodec, std::optional<std::string>("H265"));
    EXPECT_EQ(row.unavailableReason, std::optional<std::string>("Camera stream is unavailable"));
    EXPECT_EQ(row.manufacturer, std::optional<std::string>("Acme"));

    // Connection changed without a probe: the probe columns reset.
    EXPECT_TRUE(store_->saveCameraEdit(id, "Yard", "rtsp://cam.local/new", std::string(" bob "), "udp", true, true,
                                       std::nullopt));
    row = *store_->getCamera(id);
    EXPECT_EQ(row.username, std::optional<std::string>("bob"));
    EXPECT_FALSE(row.videoCodec || row.width || row.unavailableReason);
    EXPECT_FALSE(row.hasAudio);
    EXPECT_TRUE(row.acceptInvalidCerts);

    // A probe result wins and clears the reason.
    store_->setCameraUnavailable(id, std::string("timeout"));
    CameraProbeResult probe{"H264", std::string("AAC"), 1280, 720, 30.0, true, 2, 48000};
    EXPECT_TRUE(store_->saveCameraEdit(id, "Yard", "rtsp://cam.local/new", std::nullopt, "tcp", false, false, probe));
    row = *store_->getCamera(id);
    EXPECT_EQ(row.videoCodec, std::optional<std::string>("H264"));
    EXPECT_EQ(row.audioCodec, std::optional<std::string>("AAC"));
    EXPECT_EQ(row.width, 1280);
    EXPECT_EQ(row.framerate, 30.0);
    EXPECT_TRUE(row.hasAudio);
    EXPECT_FALSE(row.unavailableReason);

    expectRejected([&] { store_->saveCameraEdit(id, "   ", "rtsp://cam/x", std::nullopt, "tcp", false, false, {}); },
                   "Camera name is invalid");
    expectRejected([&] { store_->saveCameraEdit(id, "Y", "ftp://cam/x", std::nullopt, "tcp", false, false, {}); },
                   "Camera RTSP URL is invalid");
    expectRejected([&] { store_->saveCameraEdit(id, "Y", "rtsp://cam/x", std::nullopt, "sctp", false, false, {}); },
                   "Camera RTSP transport is invalid");
    EXPECT_EQ(store_->getCamera(id)->name, "Yard");
    EXPECT_FALSE(store_->saveCameraEdit(id + 100, "Y", "rtsp://cam/x", std::nullopt, "tcp", false, false, {}));
}

TEST_F(CameraStoreTest, StampsAvailabilityRemovalAndLenientReads) {
    int64_t id = store_->addCamera(insert("Door"), 10);
    store_->touchCameraPlayed(id, 55.5);
    store_->touchCameraPlayed(id, 44.0);  // whatever moment the caller gives
    EXPECT_EQ(store_->getCamera(id)->lastPlayedAt, 44.0);
    EXPECT_NO_THROW(store_->touchCameraPlayed(999, 1));
    EXPECT_NO_THROW(store_->setCameraUnavailable(999, std::string("x")));

    store_->setCameraUnavailable(id, std::string("401 Unauthorized from 10.0.0.2"));
    EXPECT_EQ(readText(rows("SELECT unavailable_reason FROM cameras").front().at(0)),
              std::optional<std::string>("Camera stream is unavailable"));
    store_->setCameraUnavailable(id, std::string("  "));
    EXPECT_FALSE(store_->getCamera(id)->unavailableReason);

    exec("UPDATE cameras SET transport = x'01', added_at = 'soon', accept_invalid_certs = 'x'");
    auto row = *store_->getCamera(id);
    EXPECT_EQ(row.transport, "tcp");
    EXPECT_EQ(row.addedAt, 0);
    EXPECT_FALSE(row.acceptInvalidCerts);

    EXPECT_TRUE(store_->removeCamera(id));
    EXPECT_FALSE(store_->removeCamera(id));
}

TEST_F(CameraStoreTest, ListOrderAndReadFailure) {
    store_->addCamera(insert("beta"), 1);
    store_->addCamera(insert("Alpha"), 1);
    int64_t first = store_->addCamera(insert("zulu"), 1);
    exec("UPDATE cameras SET sort_order = -1 WHERE id = " + std::to_string(first));
    std::vector<std::string> names;
    for (const auto& c : store_->getCameras()) names.push_back(c.name);
    EXPECT_EQ(names, (std::vector<std::string>{"zulu", "Alpha", "beta"}));

    exec("ALTER TABLE cameras RENAME TO cameras_away");
    auto error = storeError([&] { store_->getCameras(); });
    EXPECT_EQ(error.message().rfind("Failed to list cameras: ", 0), 0u);
    error = storeError([&] { store_->getCamera(1); });
    EXPECT_EQ(error.message().rfind("Failed to load camera: ", 0), 0u);
    EXPECT_NO_THROW(store_->touchCameraPlayed(1, 1));
}

}  // namespace
}  // namespace quillmoor::testing

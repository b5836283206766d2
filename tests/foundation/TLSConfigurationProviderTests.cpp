#include "foundation/TLSConfigurationProvider.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <gtest/gtest.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include "foundation/CertificateGenerator.h"
#include "foundation/KeychainHelper.h"
#include "foundation/KeychainManager.h"
#include "foundation/TLSKeychainItems.h"
#include "support/TestDirectories.h"

namespace quillmoor {
namespace {

namespace asio = boost::asio;
namespace ssl = boost::asio::ssl;
using tcp = boost::asio::ip::tcp;

// One server start: a keychain manager, a generator and a provider over one keychain folder.
struct ServerStart {
    explicit ServerStart(const std::filesystem::path& folder) : keychain(folder) {}
    KeychainHelper keychain;
    KeychainManager manager{keychain};
    CertificateGenerator generator{keychain};
    TLSConfigurationProvider provider{manager, generator};
};

class TLSConfigurationProviderTests : public ::testing::Test {
protected:
    std::filesystem::path keychainFolder() const { return folder_.path() / "secrets"; }
    std::filesystem::path itemPath(std::string_view name) const { return keychainFolder() / name; }

    test::TemporaryFolder folder_;
};

TEST_F(TLSConfigurationProviderTests, EmptyKeychainGeneratesAndStoresOnceThenUsesTheCache) {
    ServerStart start(keychainFolder());
    EXPECT_FALSE(start.manager.certificateExists());
    ::testing::internal::CaptureStderr();
    GeneratedCertificate first = start.provider.ensureCertificateExists();
    const std::string log = ::testing::internal::GetCapturedStderr();
    // The generated key is already kept, so storing finds it; then the success line.
    const auto generating = log.find("No existing certificate found, generating new certificate");
    const auto keyExists = log.find("Private key already exists in keychain");
    const auto stored = log.find("Successfully stored certificate and private key in keychain");
    ASSERT_NE(generating, std::string::npos) << log;
    ASSERT_NE(keyExists, std::string::npos) << log;
    ASSERT_NE(stored, std::string::npos) << log;
    EXPECT_LT(generating, keyExists);
    EXPECT_LT(keyExists, stored);
    EXPECT_TRUE(start.manager.certificateExists());
    ASSERT_TRUE(std::filesystem::exists(itemPath(tlskeychain::kPrivateKeyFileName)));
    ASSERT_TRUE(std::filesystem::exists(itemPath(tlskeychain::kCertificateFileName)));
    EXPECT_EQ((std::filesystem::status(itemPath(tlskeychain::kCertificateFileName)).permissions() &
               std::filesystem::perms::all),
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

    // The second call does not touch the keychain: it answers even with the items gone.
    std::filesystem::remove(itemPath(tlskeychain::kCertificateFileName));
    std::filesystem::remove(itemPath(tlskeychain::kPrivateKeyFileName));
    GeneratedCertificate second = start.provider.ensureCertificateExists();
    EXPECT_EQ(second.certificate.get(), first.certificate.get());
    EXPECT_EQ(second.certificateData, first.certificateData);
}

TEST_F(TLSConfigurationProviderTests, NextStartLoadsTheSameIdentity) {
    GeneratedCertificate created;
    {
        ServerStart firstStart(keychainFolder());
        created = firstStart.provider.ensureCertificateExists();
    }
    ServerStart secondStart(keychainFolder());
    GeneratedCertificate loaded = secondStart.provider.ensureCertificateExists();
    EXPECT_EQ(loaded.certificateData, created.certificateData);
    EXPECT_EQ(EVP_PKEY_eq(loaded.privateKey.get(), created.privateKey.get()), 1);
}

TEST_F(TLSConfigurationProviderTests, UnusableStoredIdentityIsReplaced) {
    // One stored identity, put back before each kind of damage.
    const GeneratedCertificate original = ServerStart(keychainFolder()).provider.ensureCertificateExists();
    const std::filesystem::path saved = folder_.path() / "saved";
    std::filesystem::copy(keychainFolder(), saved);
    std::string foreignKeyPEM;  // the key of another identity, taken from the first replacement

    struct Damage {
        const char* what;
        std::function<void(const std::filesystem::path& folder)> apply;
    } damages[] = {
        {"private key missing",
         [](const std::filesystem::path& folder) { std::filesystem::remove(folder / tlskeychain::kPrivateKeyFileName); }},
        {"certificate not PEM",
         [](const std::filesystem::path& folder) {
             std::ofstream(folder / tlskeychain::kCertificateFileName) << "garbage";
         }},
        {"private key not PEM",
         [](const std::filesystem::path& folder) {
             std::ofstream(folder / tlskeychain::kPrivateKeyFileName) << "garbage";
         }},
        {"key of another identity",
         // As after an interrupted generation: the stored certificate does not belong to the key.
         [&](const std::filesystem::path& folder) {
             std::ofstream(folder / tlskeychain::kPrivateKeyFileName) << foreignKeyPEM;
         }},
    };
    for (const auto& damage : damages) {
        SCOPED_TRACE(damage.what);
        std::filesystem::remove_all(keychainFolder());
        std::filesystem::copy(saved, keychainFolder());
        damage.apply(keychainFolder());

        ServerStart restart(keychainFolder());
        ::testing::internal::CaptureStderr();
        GeneratedCertificate replacement = restart.provider.ensureCertificateExists();
        const std::string log = ::testing::internal::GetCapturedStderr();
        EXPECT_NE(log.find("Failed to retrieve certificate from keychain, generating new one: "), std::string::npos)
            << log;
        EXPECT_NE(replacement.certificateData, original.certificateData);
        EXPECT_EQ(X509_check_private_key(replacement.certificate.get(), replacement.privateKey.get()), 1);
        if (foreignKeyPEM.empty()) foreignKeyPEM = tlskeychain::privateKeyPEM(replacement.privateKey.get());

        // Both items now hold the new identity.
        GeneratedCertificate reloaded = ServerStart(keychainFolder()).provider.ensureCertificateExists();
        EXPECT_EQ(reloaded.certificateData, replacement.certificateData);
    }
}

TEST_F(TLSConfigurationProviderTests, KeychainManagerReportsMissingItems) {
    ServerStart start(keychainFolder());
    try {
        start.manager.retrieveCertificate();
        FAIL();
    } catch (const TLSError& error) {
        EXPECT_EQ(error.kind(), TLSError::Kind::certificateNotFound);
    }
    try {
        start.manager.retrievePrivateKey();
        FAIL();
    } catch (const TLSError& error) {
        EXPECT_EQ(error.kind(), TLSError::Kind::privateKeyNotFound);
    }
}

TEST_F(TLSConfigurationProviderTests, UnwritableKeychainFailsWithoutCaching) {
    // A plain file where the keychain folder should be: nothing can be stored.
    std::ofstream(keychainFolder()) << "not a folder";
    ServerStart start(keychainFolder());
    try {
        start.provider.ensureCertificateExists();
        FAIL() << "storing into an unusable keychain must fail";
    } catch (const TLSError& error) {
        EXPECT_EQ(error.kind(), TLSError::Kind::keyGenerationFailed);
        EXPECT_EQ(error.status(), TLSError::kStatusIOError);
    }
    // Nothing was cached: once the keychain is usable the next call generates and stores.
    std::filesystem::remove(keychainFolder());
    GeneratedCertificate created = start.provider.ensureCertificateExists();
    EXPECT_TRUE(start.manager.certificateExists());
    EXPECT_FALSE(created.certificateData.empty());
}

// Accepts one TLS connection with `context` on loopback and returns the client's view of it.
struct HandshakeResult {
    bool succeeded = false;
    int version = 0;
    std::vector<uint8_t> peerCertificate;
};

HandshakeResult handshake(ssl::context& serverContext, int clientMaxVersion) {
    asio::io_context io;
    tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    std::thread server([&] {
        tcp::socket socket(io);
        boost::system::error_code error;
        acceptor.accept(socket, error);
        if (error) return;
        ssl::stream<tcp::socket> stream(std::move(socket), serverContext);
        stream.handshake(ssl::stream_base::server, error);
    });
    ssl::context clientContext(ssl::context::tls_client);
    clientContext.set_verify_mode(ssl::verify_none);
    SSL_CTX_set_max_proto_version(clientContext.native_handle(), clientMaxVersion);
    ssl::stream<tcp::socket> client(io, clientContext);
    HandshakeResult result;
    boost::system::error_code error;
    client.next_layer().connect(acceptor.local_endpoint(), error);
    if (!error) client.handshake(ssl::stream_base::client, error);
    if (!error) {
        result.succeeded = true;
        result.version = SSL_version(client.native_handle());
        X509* peer = SSL_get0_peer_certificate(client.native_handle());
        unsigned char* der = nullptr;
        int length = peer ? i2d_X509(peer, &der) : 0;
        if (length > 0) result.peerCertificate.assign(der, der + length);
        OPENSSL_free(der);
    }
    client.next_layer().close(error);
    server.join();
    return result;
}

TEST_F(TLSConfigurationProviderTests, ServerOptionsServeTheIdentityFromTLS12) {
    ServerStart start(keychainFolder());
    auto first = start.provider.createServerTLSOptions();
    auto second = start.provider.createServerTLSOptions();
    ASSERT_TRUE(first);
    ASSERT_TRUE(second);
    EXPECT_NE(first.get(), second.get());
    EXPECT_EQ(SSL_CTX_get_min_proto_version(first->native_handle()), TLS1_2_VERSION);
    EXPECT_EQ(SSL_CTX_get_max_proto_version(first->native_handle()), 0);  // no maximum
    const std::vector<uint8_t> identity = start.provider.ensureCertificateExists().certificateData;

    HandshakeResult tls12 = handshake(*first, TLS1_2_VERSION);
    ASSERT_TRUE(tls12.succeeded);
    EXPECT_EQ(tls12.version, TLS1_2_VERSION);
    EXPECT_EQ(tls12.peerCertificate, identity);

    HandshakeResult newest = handshake(*second, 0);
    ASSERT_TRUE(newest.succeeded);
    EXPECT_EQ(newest.version, TLS1_3_VERSION);
    EXPECT_EQ(newest.peerCertificate, identity);
}

TEST_F(TLSConfigurationProviderTests, WebSocketParametersOfBothListeners) {
    ServerStart start(keychainFolder());
    WebSocketListenerParameters tls = start.provider.createTLSWebSocketParameters();
    WebSocketListenerParameters plain = TLSConfigurationProvider::createPlainWebSocketParameters();
    ASSERT_TRUE(tls.tls);
    EXPECT_EQ(SSL_CTX_get_min_proto_version(tls.tls->native_handle()), TLS1_2_VERSION);
    EXPECT_FALSE(plain.tls);
    for (const auto* parameters : {&tls, &plain}) {
        EXPECT_EQ(parameters->webSocketVersion, 13);
        EXPECT_TRUE(parameters->autoReplyPing);
        EXPECT_EQ(parameters->maximumMessageSize, 16'777'216u);
        EXPECT_TRUE(parameters->noDelay);
        EXPECT_TRUE(parameters->keepAlive);
        EXPECT_EQ(parameters->keepAliveInterval, std::chrono::seconds(30));
    }

    // Applied to a socket, the TCP options take effect.
    asio::io_context io;
    tcp::socket socket(io);
    socket.open(tcp::v4());
    ASSERT_FALSE(plain.applyTo(socket));
    int value = 0;
    socklen_t size = sizeof value;
    ASSERT_EQ(::getsockopt(socket.native_handle(), IPPROTO_TCP, TCP_NODELAY, &value, &size), 0);
    EXPECT_NE(value, 0);
    ASSERT_EQ(::getsockopt(socket.native_handle(), SOL_SOCKET, SO_KEEPALIVE, &value, &size), 0);
    EXPECT_NE(value, 0);
    ASSERT_EQ(::getsockopt(socket.native_handle(), IPPROTO_TCP, TCP_KEEPINTVL, &value, &size), 0);
    EXPECT_EQ(value, 30);
}

}  // namespace
}  // namespace quillmoor

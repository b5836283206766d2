#pragma once

#include <memory>
#include <mutex>
#include <optional>

#include <boost/asio/ssl/context.hpp>

#include "foundation/AppLogger.h"
#include "foundation/GeneratedCertificate.h"
#include "foundation/TLSError.h"
#include "foundation/WebSocketListenerParameters.h"

namespace quillmoor {

class CertificateGenerator;
class KeychainManager;

// Loads the server's TLS identity from the keychain once per process (making and storing a new
// one when the keychain has none that works) and builds the TLS options of the listeners from
// it: TLS 1.2 or later, the identity's certificate and key. Safe from any thread; concurrent
// first calls wait for one load instead of generating twice.
class TLSConfigurationProvider {
public:
    TLSConfigurationProvider(KeychainManager& keychainManager, CertificateGenerator& certificateGenerator);

    // The identity in force. Throws TLSError when it can be neither loaded nor generated and stored.
    GeneratedCertificate ensureCertificateExists();

    // A fresh TLS server context carrying the identity. Throws TLSError.
    std::shared_ptr<boost::asio::ssl::context> createServerTLSOptions();

    // Parameters of the TLS WebSocket listener. Throws TLSError.
    WebSocketListenerParameters createTLSWebSocketParameters();
    // The same parameters without TLS.
    static WebSocketListenerParameters createPlainWebSocketParameters();

private:
    void createIdentity(boost::asio::ssl::context& context, X509* certificate, EVP_PKEY* privateKey);

    KeychainManager& keychainManager_;
    CertificateGenerator& certificateGenerator_;
    AppLogger logger_{"TLSConfigurationProvider"};
    std::mutex mutex_;
    std::optional<GeneratedCertificate> cachedCertificate_;
};

}  // namespace quillmoor

#include "foundation/TLSConfigurationProvider.h"

#include <string>

#include <openssl/ssl.h>
#include <openssl/x509.h>

#include "foundation/CertificateGenerator.h"
#include "foundation/KeychainManager.h"
#include "foundation/TLSKeychainItems.h"

namespace quillmoor {

TLSConfigurationProvider::TLSConfigurationProvider(KeychainManager& keychainManager,
                                                   CertificateGenerator& certificateGenerator)
    : keychainManager_(keychainManager), certificateGenerator_(certificateGenerator) {}

GeneratedCertificate TLSConfigurationProvider::ensureCertificateExists() {
    // Held for the whole first load so that two first calls cannot both generate and store.
    std::lock_guard lock(mutex_);
    if (cachedCertificate_) return *cachedCertificate_;

    if (keychainManager_.certificateExists()) {
        logger_.info("Found existing certificate in keychain");
        try {
            auto certificate = keychainManager_.retrieveCertificate();
            auto privateKey = keychainManager_.retrievePrivateKey();
            // A key left by an interrupted generation does not belong to the stored certificate;
            // such a pair could never serve TLS, so it counts as a missing key.
            if (X509_check_private_key(certificate.get(), privateKey.get()) != 1) {
                tlskeychain::takeOpenSSLError({});
                throw TLSError::privateKeyNotFound();
            }
            unsigned char* der = nullptr;
            int length = i2d_X509(certificate.get(), &der);
            if (length <= 0 || der == nullptr) {
                tlskeychain::takeOpenSSLError({});
                throw TLSError::certificateNotFound();
            }
            std::vector<uint8_t> certificateData(der, der + length);
            OPENSSL_free(der);
            cachedCertificate_ = GeneratedCertificate{std::move(certificate), std::move(privateKey),
                                                      std::move(certificateData)};
            return *cachedCertificate_;
        } catch (const TLSError& error) {
            logger_.warning("Failed to retrieve certificate from keychain, generating new one: " +
                            error.caseDescription());
        }
    }

    logger_.info("No existing certificate found, generating new certificate");
    GeneratedCertificate generated = certificateGenerator_.generateSelfSignedCertificate();
    keychainManager_.storeCertificate(generated);
    cachedCertificate_ = generated;
    return generated;
}

std::shared_ptr<boost::asio::ssl::context> TLSConfigurationProvider::createServerTLSOptions() {
    GeneratedCertificate identity = ensureCertificateExists();
    auto context = std::make_shared<boost::asio::ssl::context>(boost::asio::ssl::context::tls_server);
    if (SSL_CTX_set_min_proto_version(context->native_handle(), TLS1_2_VERSION) != 1) {
        throw TLSError::tlsConfigurationFailed(
            tlskeychain::takeOpenSSLError("Failed to set the minimum protocol version"));
    }
    try {
        createIdentity(*context, identity.certificate.get(), identity.privateKey.get());
    } catch (const TLSError& error) {
        std::string text = "Failed to create identity because, " + error.caseDescription();
        logger_.error(text);
        throw TLSError::tlsConfigurationFailed(text);
    }
    logger_.info("Created server TLS options with certificate");
    return context;
}

void TLSConfigurationProvider::createIdentity(boost::asio::ssl::context& context, X509* certificate,
                                              EVP_PKEY* privateKey) {
    SSL_CTX* handle = context.native_handle();
    if (SSL_CTX_use_certificate(handle, certificate) != 1) {
        throw TLSError::tlsConfigurationFailed(tlskeychain::takeOpenSSLError("Failed to use certificate"));
    }
    if (SSL_CTX_use_PrivateKey(handle, privateKey) != 1) {
        throw TLSError::tlsConfigurationFailed(tlskeychain::takeOpenSSLError("Failed to use private key"));
    }
    if (SSL_CTX_check_private_key(handle) != 1) {
        throw TLSError::tlsConfigurationFailed(
            tlskeychain::takeOpenSSLError("Private key does not match the certificate"));
    }
    logger_.info("Created identity directly from keychain");
}

WebSocketListenerParameters TLSConfigurationProvider::createTLSWebSocketParameters() {
    WebSocketListenerParameters parameters = createPlainWebSocketParameters();
    parameters.tls = createServerTLSOptions();
    return parameters;
}

WebSocketListenerParameters TLSConfigurationProvider::createPlainWebSocketParameters() {
    return WebSocketListenerParameters{};
}

}  // namespace quillmoor

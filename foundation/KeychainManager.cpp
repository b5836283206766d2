#include "foundation/KeychainManager.h"

#include <optional>
#include <string>

#include <openssl/evp.h>

#include "foundation/KeychainHelper.h"
#include "foundation/TLSKeychainItems.h"

namespace quillmoor {

KeychainManager::KeychainManager(KeychainHelper& keychain) : keychain_(keychain) {}

bool KeychainManager::certificateExists() {
    std::lock_guard lock(mutex_);
    try {
        return keychain_.readProtectedFile(tlskeychain::kCertificateFileName).has_value();
    } catch (const std::exception&) {
        return false;
    }
}

std::shared_ptr<X509> KeychainManager::retrieveCertificate() {
    std::lock_guard lock(mutex_);
    std::optional<std::string> pem;
    try {
        pem = keychain_.readProtectedFile(tlskeychain::kCertificateFileName);
    } catch (const std::exception&) {
        logger_.error("Failed to retrieve certificate: " + std::to_string(TLSError::kStatusIOError));
        throw TLSError::keychainQueryFailed(TLSError::kStatusIOError);
    }
    if (!pem) {
        logger_.error("Keychain certificate query returned no value");
        throw TLSError::certificateNotFound();
    }
    auto certificate = tlskeychain::certificateFromPEM(*pem);
    if (!certificate) {
        logger_.error("Keychain certificate result had unexpected type");
        throw TLSError::certificateNotFound();
    }
    return certificate;
}

std::shared_ptr<EVP_PKEY> KeychainManager::retrievePrivateKey() {
    std::lock_guard lock(mutex_);
    std::optional<std::string> pem;
    try {
        pem = keychain_.readProtectedFile(tlskeychain::kPrivateKeyFileName);
    } catch (const std::exception&) {
        logger_.error("Failed to retrieve private key: " + std::to_string(TLSError::kStatusIOError));
        throw TLSError::keychainQueryFailed(TLSError::kStatusIOError);
    }
    if (!pem) {
        logger_.error("Keychain private-key query returned no value");
        throw TLSError::privateKeyNotFound();
    }
    auto key = tlskeychain::privateKeyFromPEM(*pem);
    if (!key || EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_RSA) {
        logger_.error("Keychain private-key result had unexpected type");
        throw TLSError::privateKeyNotFound();
    }
    return key;
}

void KeychainManager::storeCertificate(const GeneratedCertificate& certificate) {
    std::lock_guard lock(mutex_);
    storePrivateKeyLocked(certificate.privateKey.get());
    storeCertificateRefLocked(certificate.certificate.get());
    logger_.info("Successfully stored certificate and private key in keychain");
}

void KeychainManager::storePrivateKey(EVP_PKEY* privateKey) {
    std::lock_guard lock(mutex_);
    storePrivateKeyLocked(privateKey);
}

void KeychainManager::storeCertificateRef(X509* certificate) {
    std::lock_guard lock(mutex_);
    storeCertificateRefLocked(certificate);
}

void KeychainManager::storePrivateKeyLocked(EVP_PKEY* privateKey) {
    bool exists = false;
    try {
        exists = keychain_.readProtectedFile(tlskeychain::kPrivateKeyFileName).has_value();
    } catch (const std::exception&) {
        exists = false;  // an unreadable item is replaced below
    }
    if (exists) {
        logger_.info("Private key already exists in keychain");
        return;
    }
    std::string pem = privateKey != nullptr ? tlskeychain::privateKeyPEM(privateKey) : std::string();
    try {
        if (pem.empty()) throw std::runtime_error("no private key");
        keychain_.writeProtectedFile(tlskeychain::kPrivateKeyFileName, pem);
    } catch (const std::exception&) {
        logger_.error("Failed to store private key: " + std::to_string(TLSError::kStatusIOError));
        throw TLSError::keychainStoreFailed(TLSError::kStatusIOError);
    }
}

void KeychainManager::storeCertificateRefLocked(X509* certificate) {
    try {
        keychain_.removeProtectedFile(tlskeychain::kCertificateFileName);
    } catch (const std::exception&) {
    }
    std::string pem = certificate != nullptr ? tlskeychain::certificatePEM(certificate) : std::string();
    try {
        if (pem.empty()) throw std::runtime_error("no certificate");
        keychain_.writeProtectedFile(tlskeychain::kCertificateFileName, pem);
    } catch (const std::exception&) {
        logger_.error("Failed to store certificate: " + std::to_string(TLSError::kStatusIOError));
        throw TLSError::keychainStoreFailed(TLSError::kStatusIOError);
    }
}

}  // namespace quillmoor

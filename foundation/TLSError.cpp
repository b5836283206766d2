#include "foundation/TLSError.h"

#include <utility>

namespace quillmoor {

TLSError::TLSError(Kind kind, int32_t status, std::string message, const std::string& text)
    : std::runtime_error(text), kind_(kind), status_(status), message_(std::move(message)) {}

TLSError TLSError::keyGenerationFailed(int32_t status) {
    return TLSError(Kind::keyGenerationFailed, status, {},
                    "Failed to generate key pair: OSStatus " + std::to_string(status));
}

TLSError TLSError::certificateGenerationFailed(std::string message) {
    std::string text = "Failed to generate certificate: " + message;
    return TLSError(Kind::certificateGenerationFailed, 0, std::move(message), text);
}

TLSError TLSError::keychainStoreFailed(int32_t status) {
    return TLSError(Kind::keychainStoreFailed, status, {},
                    "Failed to store in keychain: OSStatus " + std::to_string(status));
}

TLSError TLSError::keychainQueryFailed(int32_t status) {
    return TLSError(Kind::keychainQueryFailed, status, {},
                    "Failed to query keychain: OSStatus " + std::to_string(status));
}

TLSError TLSError::tlsConfigurationFailed(std::string message) {
    std::string text = "Failed to configure TLS: " + message;
    return TLSError(Kind::tlsConfigurationFailed, 0, std::move(message), text);
}

TLSError TLSError::certificateNotFound() {
    return TLSError(Kind::certificateNotFound, 0, {}, "Certificate not found in keychain");
}

TLSError TLSError::privateKeyNotFound() {
    return TLSError(Kind::privateKeyNotFound, 0, {}, "Private key not found in keychain");
}

TLSError TLSError::invalidCertificateData() {
    return TLSError(Kind::invalidCertificateData, 0, {}, "Invalid certificate data");
}

std::string TLSError::caseDescription() const {
    switch (kind_) {
        case Kind::keyGenerationFailed:
            return "keyGenerationFailed(" + std::to_string(status_) + ")";
        case Kind::certificateGenerationFailed:
            return "certificateGenerationFailed(\"" + message_ + "\")";
        case Kind::keychainStoreFailed:
            return "keychainStoreFailed(" + std::to_string(status_) + ")";
        case Kind::keychainQueryFailed:
            return "keychainQueryFailed(" + std::to_string(status_) + ")";
        case Kind::tlsConfigurationFailed:
            return "tlsConfigurationFailed(\"" + message_ + "\")";
        case Kind::certificateNotFound:
            return "certificateNotFound";
        case Kind::privateKeyNotFound:
            return "privateKeyNotFound";
        case Kind::invalidCertificateData:
            return "invalidCertificateData";
    }
    return "unknown";
}

}  // namespace quillmoor

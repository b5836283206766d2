#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace quillmoor {

// The one error type of the server's TLS identity: generating it, keeping it in the keychain and
// turning it into listener TLS options. `what()` is the error's user-facing text.
class TLSError : public std::runtime_error {
public:
    enum class Kind {
        keyGenerationFailed,
        certificateGenerationFailed,
        keychainStoreFailed,
        keychainQueryFailed,
        tlsConfigurationFailed,
        certificateNotFound,
        privateKeyNotFound,
        invalidCertificateData,
    };

    // Status values of the keychain and key operations.
    static constexpr int32_t kStatusIOError = -36;        // the keychain store could not be read or written
    static constexpr int32_t kStatusParameterError = -50;  // no public key could be derived
    static constexpr int32_t kStatusUnknown = -1;         // the crypto library reported no error code

    static TLSError keyGenerationFailed(int32_t status);
    static TLSError certificateGenerationFailed(std::string message);
    static TLSError keychainStoreFailed(int32_t status);
    static TLSError keychainQueryFailed(int32_t status);
    static TLSError tlsConfigurationFailed(std::string message);
    static TLSError certificateNotFound();
    static TLSError privateKeyNotFound();
    static TLSError invalidCertificateData();

    Kind kind() const { return kind_; }
    // The status payload (0 for cases without one).
    int32_t status() const { return status_; }
    // The message payload (empty for cases without one).
    const std::string& message() const { return message_; }

    // The case with its payload, as it appears in log lines: `keychainQueryFailed(-36)`,
    // `tlsConfigurationFailed("...")`, `certificateNotFound`.
    std::string caseDescription() const;

private:
    TLSError(Kind kind, int32_t status, std::string message, const std::string& text);

    Kind kind_;
    int32_t status_;
    std::string message_;
};

}  // namespace quillmoor

#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "foundation/GeneratedCertificate.h"
#include "foundation/TLSError.h"

namespace quillmoor {

class KeychainHelper;

// Makes the server's self-signed TLS identity: a 2048-bit RSA key pair, kept in the keychain
// under the TLS key tag, and an X.509 version 3 certificate (CN "Quillmoor Self-Signed",
// O "Quillmoor", sha256WithRSAEncryption, valid 3,650 days, no extensions) whose DER is
// assembled field by field and signed with the new key. One generation runs at a time.
class CertificateGenerator {
public:
    static constexpr int kKeySizeInBits = 2048;
    static constexpr long kValiditySeconds = 315'360'000;  // 3,650 days

    explicit CertificateGenerator(KeychainHelper& keychain);

    // Throws TLSError. Replaces the stored TLS key with a new one.
    GeneratedCertificate generateSelfSignedCertificate();

    // One DER element: tag, definite length (short form below 128, else 0x81..0x83 and the
    // length's bytes), then the content. Exposed for tests of the length forms.
    static std::vector<uint8_t> derElement(uint8_t tag, const std::vector<uint8_t>& content);

private:
    std::shared_ptr<EVP_PKEY> generateKeyPair();
    std::vector<uint8_t> buildCertificateDER(EVP_PKEY* privateKey);

    KeychainHelper& keychain_;
    std::mutex mutex_;
};

}  // namespace quillmoor

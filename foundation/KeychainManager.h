#pragma once

#include <memory>
#include <mutex>

#include "foundation/AppLogger.h"
#include "foundation/GeneratedCertificate.h"
#include "foundation/TLSError.h"

namespace quillmoor {

class KeychainHelper;

// Reads and writes the two keychain items of the server's TLS identity: the certificate
// labelled "Quillmoor Self-Signed" and the private key tagged "com.obrik.Quillmoor.tlsKey".
// Every failure is logged at error level before it is thrown as TLSError. Safe from any thread;
// operations run one at a time.
class KeychainManager {
public:
    explicit KeychainManager(KeychainHelper& keychain);

    bool certificateExists();
    std::shared_ptr<X509> retrieveCertificate();
    std::shared_ptr<EVP_PKEY> retrievePrivateKey();
    // Stores the private key (when none is stored yet) and then the certificate.
    void storeCertificate(const GeneratedCertificate& certificate);
    // Keeps an already stored private key.
    void storePrivateKey(EVP_PKEY* privateKey);
    // Replaces the stored certificate.
    void storeCertificateRef(X509* certificate);

private:
    void storePrivateKeyLocked(EVP_PKEY* privateKey);
    void storeCertificateRefLocked(X509* certificate);

    KeychainHelper& keychain_;
    std::mutex mutex_;
    AppLogger logger_{"KeychainManager"};
};

}  // namespace quillmoor

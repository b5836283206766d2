#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include <openssl/types.h>

namespace quillmoor {

// The server's TLS identity: the certificate, its private key and the certificate's DER bytes.
// An immutable value; copies share the (read-only) OpenSSL objects.
struct GeneratedCertificate {
    std::shared_ptr<X509> certificate;
    std::shared_ptr<EVP_PKEY> privateKey;
    std::vector<uint8_t> certificateData;
};

}  // namespace quillmoor

#pragma once

#include <memory>
#include <string>
#include <string_view>

#include <openssl/types.h>

namespace quillmoor::tlskeychain {

// The keychain items of the server's TLS identity. Each is a protected PEM file of the
// KeychainHelper store (mode 0600 in a 0700 folder), named after the item's identifying attribute.
inline constexpr std::string_view kCertificateLabel = "Quillmoor Self-Signed";
inline constexpr std::string_view kKeyApplicationTag = "com.obrik.Quillmoor.tlsKey";
inline constexpr std::string_view kCertificateFileName = "Quillmoor Self-Signed.pem";
inline constexpr std::string_view kPrivateKeyFileName = "com.obrik.Quillmoor.tlsKey.pem";

// PEM forms of the items. The private key is written as unencrypted PKCS#8: the store's file
// permissions protect it, and there is no passphrase to keep elsewhere.
std::string certificatePEM(X509* certificate);
std::string privateKeyPEM(EVP_PKEY* key);
// nullptr when the text holds no certificate / no private key.
std::shared_ptr<X509> certificateFromPEM(std::string_view pem);
std::shared_ptr<EVP_PKEY> privateKeyFromPEM(std::string_view pem);

std::shared_ptr<X509> adoptCertificate(X509* certificate);
std::shared_ptr<EVP_PKEY> adoptKey(EVP_PKEY* key);

// The text of the newest OpenSSL error of this thread (clearing the queue), or `fallback`.
std::string takeOpenSSLError(std::string_view fallback);

}  // namespace quillmoor::tlskeychain

#include "foundation/TLSKeychainItems.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

namespace quillmoor::tlskeychain {
namespace {

using BioPointer = std::unique_ptr<BIO, decltype(&BIO_free)>;

BioPointer memoryBio() {
    return BioPointer(BIO_new(BIO_s_mem()), &BIO_free);
}

BioPointer readBio(std::string_view bytes) {
    return BioPointer(BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size())), &BIO_free);
}

std::string contents(BIO* bio) {
    char* data = nullptr;
    long length = BIO_get_mem_data(bio, &data);
    return length > 0 ? std::string(data, static_cast<std::size_t>(length)) : std::string();
}

}  // namespace

std::string certificatePEM(X509* certificate) {
    BioPointer bio = memoryBio();
    if (!bio || PEM_write_bio_X509(bio.get(), certificate) != 1) return {};
    return contents(bio.get());
}

std::string privateKeyPEM(EVP_PKEY* key) {
    BioPointer bio = memoryBio();
    if (!bio || PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) != 1) return {};
    return contents(bio.get());
}

std::shared_ptr<X509> certificateFromPEM(std::string_view pem) {
    BioPointer bio = readBio(pem);
    if (!bio) return nullptr;
    auto certificate = adoptCertificate(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
    ERR_clear_error();
    return certificate;
}

std::shared_ptr<EVP_PKEY> privateKeyFromPEM(std::string_view pem) {
    BioPointer bio = readBio(pem);
    if (!bio) return nullptr;
    // An empty passphrase callback result: an encrypted key is not ours and fails to load.
    auto key = adoptKey(PEM_read_bio_PrivateKey(bio.get(), nullptr, [](char*, int, int, void*) { return 0; }, nullptr));
    ERR_clear_error();
    return key;
}

std::shared_ptr<X509> adoptCertificate(X509* certificate) {
    if (certificate == nullptr) return nullptr;
    return std::shared_ptr<X509>(certificate, &X509_free);
}

std::shared_ptr<EVP_PKEY> adoptKey(EVP_PKEY* key) {
    if (key == nullptr) return nullptr;
    return std::shared_ptr<EVP_PKEY>(key, &EVP_PKEY_free);
}

std::string takeOpenSSLError(std::string_view fallback) {
    unsigned long code = ERR_peek_last_error();
    std::string text;
    if (code != 0) {
        char buffer[256];
        ERR_error_string_n(code, buffer, sizeof buffer);
        text = buffer;
    }
    ERR_clear_error();
    return text.empty() ? std::string(fallback) : text;
}

}  // namespace quillmoor::tlskeychain

#include "foundation/CertificateGenerator.h"

#include <ctime>
#include <string>
#include <string_view>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include "foundation/KeychainHelper.h"
#include "foundation/TLSKeychainItems.h"

namespace quillmoor {
namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint8_t kTagInteger = 0x02;
constexpr uint8_t kTagBitString = 0x03;
constexpr uint8_t kTagObjectIdentifier = 0x06;
constexpr uint8_t kTagUTF8String = 0x0C;
constexpr uint8_t kTagUTCTime = 0x17;
constexpr uint8_t kTagSequence = 0x30;
constexpr uint8_t kTagSet = 0x31;

// sha256WithRSAEncryption (1.2.840.113549.1.1.11) and rsaEncryption (1.2.840.113549.1.1.1).
const Bytes kSHA256WithRSAOID = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x0B};
const Bytes kRSAEncryptionOID = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x01};
const Bytes kCommonNameOID = {0x55, 0x04, 0x03};
const Bytes kOrganizationNameOID = {0x55, 0x04, 0x0A};
const Bytes kNull = {0x05, 0x00};
const Bytes kVersion3 = {0xA0, 0x03, 0x02, 0x01, 0x02};

constexpr std::string_view kCommonName = "Quillmoor Self-Signed";
constexpr std::string_view kOrganizationName = "Quillmoor";

Bytes concat(std::initializer_list<const Bytes*> parts) {
    Bytes out;
    for (const Bytes* part : parts) out.insert(out.end(), part->begin(), part->end());
    return out;
}

Bytes textBytes(std::string_view text) {
    return Bytes(text.begin(), text.end());
}

Bytes bitString(const Bytes& content) {
    Bytes withUnusedBits;
    withUnusedBits.reserve(content.size() + 1);
    withUnusedBits.push_back(0x00);
    withUnusedBits.insert(withUnusedBits.end(), content.begin(), content.end());
    return CertificateGenerator::derElement(kTagBitString, withUnusedBits);
}

Bytes algorithmIdentifier(const Bytes& oid) {
    Bytes oidElement = CertificateGenerator::derElement(kTagObjectIdentifier, oid);
    return CertificateGenerator::derElement(kTagSequence, concat({&oidElement, &kNull}));
}

Bytes relativeDistinguishedName(const Bytes& oid, std::string_view value) {
    Bytes oidElement = CertificateGenerator::derElement(kTagObjectIdentifier, oid);
    Bytes valueElement = CertificateGenerator::derElement(kTagUTF8String, textBytes(value));
    Bytes attribute = CertificateGenerator::derElement(kTagSequence, concat({&oidElement, &valueElement}));
    return CertificateGenerator::derElement(kTagSet, attribute);
}

Bytes name() {
    Bytes commonName = relativeDistinguishedName(kCommonNameOID, kCommonName);
    Bytes organization = relativeDistinguishedName(kOrganizationNameOID, kOrganizationName);
    return CertificateGenerator::derElement(kTagSequence, concat({&commonName, &organization}));
}

// "yyMMddHHmmss" + "Z" in UTC.
Bytes utcTime(std::time_t time) {
    std::tm parts{};
    gmtime_r(&time, &parts);
    char text[16];
    std::size_t length = std::strftime(text, sizeof text, "%y%m%d%H%M%SZ", &parts);
    return CertificateGenerator::derElement(kTagUTCTime, Bytes(text, text + length));
}

int32_t lastOpenSSLStatus() {
    unsigned long code = ERR_peek_last_error();
    ERR_clear_error();
    return code == 0 ? TLSError::kStatusUnknown : static_cast<int32_t>(ERR_GET_REASON(code));
}

}  // namespace

CertificateGenerator::CertificateGenerator(KeychainHelper& keychain) : keychain_(keychain) {}

Bytes CertificateGenerator::derElement(uint8_t tag, const Bytes& content) {
    const std::size_t length = content.size();
    Bytes out;
    out.reserve(length + 5);
    out.push_back(tag);
    if (length < 0x80) {
        out.push_back(static_cast<uint8_t>(length));
    } else if (length <= 0xFF) {
        out.push_back(0x81);
        out.push_back(static_cast<uint8_t>(length));
    } else if (length <= 0xFFFF) {
        out.push_back(0x82);
        out.push_back(static_cast<uint8_t>(length >> 8));
        out.push_back(static_cast<uint8_t>(length));
    } else {
        out.push_back(0x83);
        out.push_back(static_cast<uint8_t>(length >> 16));
        out.push_back(static_cast<uint8_t>(length >> 8));
        out.push_back(static_cast<uint8_t>(length));
    }
    out.insert(out.end(), content.begin(), content.end());
    return out;
}

std::shared_ptr<EVP_PKEY> CertificateGenerator::generateKeyPair() {
    // Only one TLS key exists at a time: drop the previous one (absent is normal).
    try {
        keychain_.removeProtectedFile(tlskeychain::kPrivateKeyFileName);
    } catch (const std::exception&) {
    }
    ERR_clear_error();
    auto key = tlskeychain::adoptKey(EVP_RSA_gen(kKeySizeInBits));
    if (!key) throw TLSError::keyGenerationFailed(lastOpenSSLStatus());
    // The key is permanent: it is kept in the keychain as soon as it exists.
    std::string pem = tlskeychain::privateKeyPEM(key.get());
    if (pem.empty()) throw TLSError::keyGenerationFailed(lastOpenSSLStatus());
    try {
        keychain_.writeProtectedFile(tlskeychain::kPrivateKeyFileName, pem);
    } catch (const std::exception&) {
        throw TLSError::keyGenerationFailed(TLSError::kStatusIOError);
    }
    return key;
}

Bytes CertificateGenerator::buildCertificateDER(EVP_PKEY* privateKey) {
    const std::time_t notBefore = std::time(nullptr);
    const std::time_t notAfter = notBefore + kValiditySeconds;

    // The public key in its PKCS#1 RSAPublicKey form.
    unsigned char* exported = nullptr;
    int exportedLength = i2d_PublicKey(privateKey, &exported);
    if (exportedLength <= 0 || exported == nullptr) {
        ERR_clear_error();
        throw TLSError::certificateGenerationFailed("Failed to export public key");
    }
    Bytes publicKey(exported, exported + exportedLength);
    OPENSSL_free(exported);

    // A positive serial number of 16 content bytes. DER allows no leading zero byte in an
    // INTEGER (parsers reject such a certificate), so a draw whose first byte is zero is redrawn.
    Bytes serial(16, 0);
    do {
        if (RAND_bytes(serial.data(), static_cast<int>(serial.size())) != 1) {
            ERR_clear_error();
            throw TLSError::certificateGenerationFailed("Failed to generate serial number");
        }
        serial[0] &= 0x7F;
    } while (serial[0] == 0);

    Bytes serialElement = derElement(kTagInteger, serial);
    Bytes signatureAlgorithm = algorithmIdentifier(kSHA256WithRSAOID);
    Bytes issuer = name();
    Bytes notBeforeElement = utcTime(notBefore);
    Bytes notAfterElement = utcTime(notAfter);
    Bytes validity = derElement(kTagSequence, concat({&notBeforeElement, &notAfterElement}));
    Bytes keyAlgorithm = algorithmIdentifier(kRSAEncryptionOID);
    Bytes keyBits = bitString(publicKey);
    Bytes subjectPublicKeyInfo = derElement(kTagSequence, concat({&keyAlgorithm, &keyBits}));
    Bytes tbsCertificate = derElement(
        kTagSequence, concat({&kVersion3, &serialElement, &signatureAlgorithm, &issuer, &validity, &issuer,
                              &subjectPublicKeyInfo}));

    // RSA PKCS#1 v1.5 over the SHA-256 digest of the whole TBSCertificate.
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    std::size_t signatureLength = 0;
    Bytes signature;
    bool signed_ = context && EVP_DigestSignInit(context.get(), nullptr, EVP_sha256(), nullptr, privateKey) == 1 &&
                   EVP_DigestSign(context.get(), nullptr, &signatureLength, tbsCertificate.data(),
                                  tbsCertificate.size()) == 1;
    if (signed_) {
        signature.resize(signatureLength);
        signed_ = EVP_DigestSign(context.get(), signature.data(), &signatureLength, tbsCertificate.data(),
                                 tbsCertificate.size()) == 1;
        signature.resize(signatureLength);
    }
    if (!signed_) {
        ERR_clear_error();
        throw TLSError::certificateGenerationFailed("Failed to sign certificate");
    }

    Bytes signatureBits = bitString(signature);
    return derElement(kTagSequence, concat({&tbsCertificate, &signatureAlgorithm, &signatureBits}));
}

GeneratedCertificate CertificateGenerator::generateSelfSignedCertificate() {
    std::lock_guard lock(mutex_);
    std::shared_ptr<EVP_PKEY> privateKey = generateKeyPair();
    if (EVP_PKEY_get_base_id(privateKey.get()) != EVP_PKEY_RSA) {
        throw TLSError::keyGenerationFailed(TLSError::kStatusParameterError);
    }
    Bytes der = buildCertificateDER(privateKey.get());
    const unsigned char* cursor = der.data();
    auto certificate = tlskeychain::adoptCertificate(d2i_X509(nullptr, &cursor, static_cast<long>(der.size())));
    if (!certificate || cursor != der.data() + der.size()) {
        ERR_clear_error();
        throw TLSError::invalidCertificateData();
    }
    return GeneratedCertificate{std::move(certificate), std::move(privateKey), std::move(der)};
}

}  // namespace quillmoor

#include "foundation/CertificateGenerator.h"

#include <sys/stat.h>

#include <algorithm>
#include <ctime>
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <openssl/asn1.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/x509.h>

#include "foundation/KeychainHelper.h"
#include "foundation/TLSKeychainItems.h"
#include "support/TestDirectories.h"

namespace quillmoor {
namespace {

std::string nameEntry(X509_NAME* name, int nid) {
    int index = X509_NAME_get_index_by_NID(name, nid, -1);
    if (index < 0) return {};
    ASN1_STRING* value = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, index));
    return std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(value)),
                       static_cast<std::size_t>(ASN1_STRING_length(value)));
}

std::vector<uint8_t> nameDER(X509_NAME* name) {
    unsigned char* der = nullptr;
    int length = i2d_X509_NAME(name, &der);
    std::vector<uint8_t> bytes(der, der + length);
    OPENSSL_free(der);
    return bytes;
}

class CertificateGeneratorTests : public ::testing::Test {
protected:
    test::TemporaryFolder folder_;
    KeychainHelper keychain_{folder_.path() / "secrets"};
    CertificateGenerator generator_{keychain_};
};

TEST(CertificateGeneratorDER, LengthForms) {
    struct Case {
        std::size_t length;
        std::vector<uint8_t> header;
    } cases[] = {
        {0, {0x04, 0x00}},
        {127, {0x04, 0x7F}},
        {128, {0x04, 0x81, 0x80}},
        {255, {0x04, 0x81, 0xFF}},
        {256, {0x04, 0x82, 0x01, 0x00}},
        {65'535, {0x04, 0x82, 0xFF, 0xFF}},
        {65'536, {0x04, 0x83, 0x01, 0x00, 0x00}},
    };
    for (const auto& c : cases) {
        std::vector<uint8_t> content(c.length, 0xAB);
        auto element = CertificateGenerator::derElement(0x04, content);
        ASSERT_EQ(element.size(), c.header.size() + c.length) << c.length;
        EXPECT_TRUE(std::equal(c.header.begin(), c.header.end(), element.begin())) << c.length;
        EXPECT_TRUE(std::equal(content.begin(), content.end(), element.begin() + c.header.size())) << c.length;
    }
}

TEST_F(CertificateGeneratorTests, CertificateHasTheFieldsOfTheServerIdentity) {
    GeneratedCertificate generated = generator_.generateSelfSignedCertificate();
    ASSERT_TRUE(generated.certificate);
    ASSERT_TRUE(generated.privateKey);

    // The DER bytes parse back into the same certificate object.
    const unsigned char* cursor = generated.certificateData.data();
    auto parsed = tlskeychain::adoptCertificate(
        d2i_X509(nullptr, &cursor, static_cast<long>(generated.certificateData.size())));
    ASSERT_TRUE(parsed);
    EXPECT_EQ(X509_cmp(parsed.get(), generated.certificate.get()), 0);
    X509* certificate = parsed.get();

    EXPECT_EQ(X509_get_version(certificate), X509_VERSION_3);
    EXPECT_EQ(X509_get_ext_count(certificate), 0);
    EXPECT_EQ(nameEntry(X509_get_subject_name(certificate), NID_commonName), "Quillmoor Self-Signed");
    EXPECT_EQ(nameEntry(X509_get_subject_name(certificate), NID_organizationName), "Quillmoor");
    EXPECT_EQ(X509_NAME_entry_count(X509_get_subject_name(certificate)), 2);
    EXPECT_EQ(nameDER(X509_get_subject_name(certificate)), nameDER(X509_get_issuer_name(certificate)));

    EXPECT_EQ(X509_get_signature_nid(certificate), NID_sha256WithRSAEncryption);
    // The algorithm identifier inside the TBSCertificate and after it are identical.
    const X509_ALGOR* outer = nullptr;
    X509_get0_signature(nullptr, &outer, certificate);
    EXPECT_EQ(X509_ALGOR_cmp(outer, X509_get0_tbs_sigalg(certificate)), 0);

    auto publicKey = tlskeychain::adoptKey(X509_get_pubkey(certificate));
    ASSERT_TRUE(publicKey);
    EXPECT_EQ(EVP_PKEY_get_base_id(publicKey.get()), EVP_PKEY_RSA);
    EXPECT_EQ(EVP_PKEY_get_bits(publicKey.get()), 2048);
    EXPECT_EQ(X509_verify(certificate, publicKey.get()), 1);
    EXPECT_EQ(X509_check_private_key(certificate, generated.privateKey.get()), 1);

    // Validity: UTCTime values of 13 bytes ending in "Z", exactly 3,650 days apart, starting now.
    const ASN1_TIME* notBefore = X509_get0_notBefore(certificate);
    const ASN1_TIME* notAfter = X509_get0_notAfter(certificate);
    for (const ASN1_TIME* time : {notBefore, notAfter}) {
        EXPECT_EQ(ASN1_STRING_type(time), V_ASN1_UTCTIME);
        ASSERT_EQ(ASN1_STRING_length(time), 13);
        EXPECT_EQ(ASN1_STRING_get0_data(time)[12], 'Z');
    }
    int days = 0;
    int seconds = 0;
    ASSERT_EQ(ASN1_TIME_diff(&days, &seconds, notBefore, notAfter), 1);
    EXPECT_EQ(days, 3650);
    EXPECT_EQ(seconds, 0);
    // notBefore is the moment of generation.
    std::unique_ptr<ASN1_TIME, decltype(&ASN1_TIME_free)> now(ASN1_TIME_set(nullptr, std::time(nullptr)),
                                                              &ASN1_TIME_free);
    ASSERT_EQ(ASN1_TIME_diff(&days, &seconds, notBefore, now.get()), 1);
    EXPECT_EQ(days, 0);
    EXPECT_GE(seconds, 0);
    EXPECT_LE(seconds, 5);
}

TEST_F(CertificateGeneratorTests, SerialNumberIsPositiveWithSixteenContentBytes) {
    for (int i = 0; i < 3; ++i) {
        GeneratedCertificate generated = generator_.generateSelfSignedCertificate();
        const auto& der = generated.certificateData;
        // Certificate SEQUENCE (30 82 xx xx), TBSCertificate SEQUENCE (30 82 xx xx), version (5 bytes),
        // then the serial INTEGER.
        ASSERT_GT(der.size(), 30u);
        ASSERT_EQ(der[0], 0x30);
        ASSERT_EQ(der[1], 0x82);
        ASSERT_EQ(der[4], 0x30);
        ASSERT_EQ(der[5], 0x82);
        const std::vector<uint8_t> version = {0xA0, 0x03, 0x02, 0x01, 0x02};
        EXPECT_TRUE(std::equal(version.begin(), version.end(), der.begin() + 8));
        EXPECT_EQ(der[13], 0x02);
        EXPECT_EQ(der[14], 16);
        EXPECT_LT(der[15], 0x80);
        EXPECT_NE(der[15], 0x00);  // minimal DER: no padding byte
    }
}

TEST_F(CertificateGeneratorTests, KeyIsKeptInTheKeychainAndReplacedByTheNextGeneration) {
    GeneratedCertificate first = generator_.generateSelfSignedCertificate();
    auto stored = keychain_.readProtectedFile(tlskeychain::kPrivateKeyFileName);
    ASSERT_TRUE(stored);
    auto storedKey = tlskeychain::privateKeyFromPEM(*stored);
    ASSERT_TRUE(storedKey);
    EXPECT_EQ(EVP_PKEY_eq(storedKey.get(), first.privateKey.get()), 1);
    struct stat info {};
    ASSERT_EQ(::stat((keychain_.directory() / tlskeychain::kPrivateKeyFileName).c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600);

    GeneratedCertificate second = generator_.generateSelfSignedCertificate();
    EXPECT_NE(EVP_PKEY_eq(second.privateKey.get(), first.privateKey.get()), 1);
    auto replaced = tlskeychain::privateKeyFromPEM(*keychain_.readProtectedFile(tlskeychain::kPrivateKeyFileName));
    ASSERT_TRUE(replaced);
    EXPECT_EQ(EVP_PKEY_eq(replaced.get(), second.privateKey.get()), 1);
    EXPECT_NE(first.certificateData, second.certificateData);
}

TEST(TLSErrorTests, TextOfEveryCase) {
    struct Case {
        TLSError error;
        const char* text;
        const char* description;
    } cases[] = {
        {TLSError::keyGenerationFailed(-50), "Failed to generate key pair: OSStatus -50", "keyGenerationFailed(-50)"},
        {TLSError::certificateGenerationFailed("Failed to sign certificate"),
         "Failed to generate certificate: Failed to sign certificate",
         "certificateGenerationFailed(\"Failed to sign certificate\")"},
        {TLSError::keychainStoreFailed(-25299), "Failed to store in keychain: OSStatus -25299",
         "keychainStoreFailed(-25299)"},
        {TLSError::keychainQueryFailed(-36), "Failed to query keychain: OSStatus -36", "keychainQueryFailed(-36)"},
        {TLSError::tlsConfigurationFailed("x"), "Failed to configure TLS: x", "tlsConfigurationFailed(\"x\")"},
        {TLSError::certificateNotFound(), "Certificate not found in keychain", "certificateNotFound"},
        {TLSError::privateKeyNotFound(), "Private key not found in keychain", "privateKeyNotFound"},
        {TLSError::invalidCertificateData(), "Invalid certificate data", "invalidCertificateData"},
    };
    for (const auto& c : cases) {
        EXPECT_STREQ(c.error.what(), c.text);
        EXPECT_EQ(c.error.caseDescription(), c.description);
    }
}

}  // namespace
}  // namespace quillmoor

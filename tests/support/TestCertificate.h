#pragma once

// A throw-away self-signed TLS certificate for test servers, valid for the given DNS names and
// 127.0.0.1, written as PEM to a temporary file that a client can trust as an extra CA file.

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace quillmoor::test {

class TestCertificate {
  public:
    explicit TestCertificate(const std::vector<std::string>& dnsNames) {
        key_ = EVP_EC_gen("P-256");
        cert_ = X509_new();
        if (!key_ || !cert_) throw std::runtime_error("test certificate: out of memory");
        X509_set_version(cert_, 2);
        ASN1_INTEGER_set(X509_get_serialNumber(cert_),
                         static_cast<long>(std::random_device{}() & 0x7fffffff));
        X509_gmtime_adj(X509_getm_notBefore(cert_), -3600);
        X509_gmtime_adj(X509_getm_notAfter(cert_), 3600 * 24);
        X509_set_pubkey(cert_, key_);
        X509_NAME* name = X509_get_subject_name(cert_);
        const std::string commonName = dnsNames.empty() ? "localhost" : dnsNames.front();
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char*>(commonName.c_str()), -1, -1, 0);
        X509_set_issuer_name(cert_, name);
        std::string alternativeNames = "IP:127.0.0.1";
        for (const auto& dns : dnsNames) alternativeNames += ",DNS:" + dns;
        addExtension(NID_subject_alt_name, alternativeNames);
        addExtension(NID_basic_constraints, "critical,CA:TRUE");
        if (X509_sign(cert_, key_, EVP_sha256()) == 0)
            throw std::runtime_error("test certificate: signing failed");

        path_ = std::filesystem::temp_directory_path() /
                ("quillmoor-test-ca-" + std::to_string(std::random_device{}()) + ".pem");
        FILE* file = std::fopen(path_.c_str(), "w");
        if (!file) throw std::runtime_error("test certificate: cannot write " + path_.string());
        PEM_write_X509(file, cert_);
        std::fclose(file);
    }
    ~TestCertificate() {
        std::error_code ignored;
        std::filesystem::remove(path_, ignored);
        X509_free(cert_);
        EVP_PKEY_free(key_);
    }
    TestCertificate(const TestCertificate&) = delete;
    TestCertificate& operator=(const TestCertificate&) = delete;

    X509* certificate() const { return cert_; }
    EVP_PKEY* privateKey() const { return key_; }
    // PEM file of the certificate, to be trusted as a CA.
    const std::filesystem::path& caFile() const { return path_; }

  private:
    void addExtension(int nid, const std::string& value) {
        X509V3_CTX context;
        X509V3_set_ctx_nodb(&context);
        X509V3_set_ctx(&context, cert_, cert_, nullptr, nullptr, 0);
        X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str());
        if (!extension) throw std::runtime_error("test certificate: bad extension");
        X509_add_ext(cert_, extension, -1);
        X509_EXTENSION_free(extension);
    }

    EVP_PKEY* key_ = nullptr;
    X509* cert_ = nullptr;
    std::filesystem::path path_;
};

}  // namespace quillmoor::test

/*
 * Makes a throwaway P-256 key and a certificate signed with that same key, then writes both as PEM
 * files for a test server to load. OpenSSL objects are held by unique_ptr with matching free
 * functions, so an exception from Check at any step releases what was made so far. The signature
 * comes after all fields are set, because it covers them.
 */
#include "tests/reference/engine/tls_test_files.h"

#include <memory>
#include <stdexcept>
#include <string>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

namespace vdm::refengine::test {
namespace {

template <class T, void (*Free)(T*)>
struct Deleter {
    void operator()(T* object) const { Free(object); }
};
using Key = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using Certificate = std::unique_ptr<X509, Deleter<X509, X509_free>>;
void FreeBio(BIO* bio) { BIO_free_all(bio); }
using File = std::unique_ptr<BIO, Deleter<BIO, FreeBio>>;

// OpenSSL reports failure through return values that differ by function (null, 0, or not 1), so
// each caller turns its result into a bool first.
void Check(bool ok, const char* what) {
    if (!ok) {
        throw std::runtime_error(std::string("making the test certificate: ") + what);
    }
}

File Open(const std::filesystem::path& path) {
    File file(BIO_new_file(path.c_str(), "w"));
    Check(file != nullptr, "open a file");
    return file;
}

}  // namespace

TlsFiles MakeSelfSignedFiles(const std::filesystem::path& folder) {
    static char curve[] = "P-256";  // the variadic argument is read as char*
    Key key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", curve));
    Check(key != nullptr, "generate a key");
    Certificate certificate(X509_new());
    Check(certificate != nullptr, "new certificate");
    // The version field counts from zero, so 2 means X.509 v3.
    Check(X509_set_version(certificate.get(), 2) == 1, "version");
    Check(ASN1_INTEGER_set(X509_get_serialNumber(certificate.get()), 1) == 1, "serial number");
    // Valid from one minute ago, which tolerates a small clock difference, until 24 * 3600 = 86400
    // seconds from now.
    Check(X509_gmtime_adj(X509_getm_notBefore(certificate.get()), -60) != nullptr, "not before");
    Check(X509_gmtime_adj(X509_getm_notAfter(certificate.get()), 24L * 3600L) != nullptr, "not after");
    Check(X509_set_pubkey(certificate.get(), key.get()) == 1, "public key");
    // Points into the certificate, which keeps ownership; it must not be freed here.
    X509_NAME* name = X509_get_subject_name(certificate.get());
    const auto* commonName = reinterpret_cast<const unsigned char*>("127.0.0.1");
    Check(X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, commonName, -1, -1, 0) == 1, "subject");
    // Issuer equal to subject is what makes the certificate self-signed.
    Check(X509_set_issuer_name(certificate.get(), name) == 1, "issuer");
    // Returns the signature's length, not 1, on success.
    Check(X509_sign(certificate.get(), key.get(), EVP_sha256()) > 0, "sign");

    const TlsFiles files{folder / "certificate.pem", folder / "key.pem"};
    // The temporary File is closed at the end of the statement, so the data is on file before the
    // function returns.
    Check(PEM_write_bio_X509(Open(files.certificate).get(), certificate.get()) == 1, "write the certificate");
    // The null cipher leaves the key unencrypted, so no passphrase is needed to load it.
    Check(PEM_write_bio_PrivateKey(Open(files.privateKey).get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) == 1,
          "write the key");
    return files;
}

}  // namespace vdm::refengine::test

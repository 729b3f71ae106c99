// SPDX-License-Identifier: GPL-3.0-or-later
#include "Certificates.h"

#include <cstdio>
#include <filesystem>
#include <memory>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>

namespace devservice {
namespace {
    // Makes a private CA and a server certificate signed by it, and writes them as PEM files
    // unless all three files already exist. ensureCertificates drives the work: it makes two keys,
    // builds the CA, and then the server certificate, which needs the CA's name and key. The
    // OpenSSL objects sit in unique_ptr types that carry their free function, so every early
    // return releases them.
    template <typename T, void (*Free)(T*)>
    struct Deleter
    {
        void operator()(T* p) const { Free(p); }
    };
    using Key = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
    using Cert = std::unique_ptr<X509, Deleter<X509, X509_free>>;

    Key makeKey()
    {
        return Key(EVP_EC_gen("P-256"));
    }

    // The value uses OpenSSL's configuration syntax. The context supplies the issuer and the
    // subject, from which "hash" and "keyid" are worked out. For that the public key must already
    // be set on the certificate.
    bool addExtension(X509* cert, X509* issuer, int nid, const char* value)
    {
        X509V3_CTX ctx;
        X509V3_set_ctx_nodb(&ctx);
        X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
        X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
        if (!ext) {
            return false;
        }
        // X509_add_ext stores a copy, at the end of the list for -1, so the extension made here is
        // freed whether or not that worked.
        const bool ok = X509_add_ext(cert, ext, -1) == 1;
        X509_EXTENSION_free(ext);
        return ok;
    }

    // A null issuer and issuerKey mean self-signed; otherwise pass both. Returns null when an
    // extension or the signature fails.
    Cert makeCertificate(EVP_PKEY* key, const char* commonName, X509* issuer, EVP_PKEY* issuerKey, bool ca)
    {
        Cert cert(X509_new());
        // The field counts from zero: 2 means X.509 version 3, which extensions require.
        X509_set_version(cert.get(), 2);
        unsigned char serial[16];
        RAND_bytes(serial, sizeof serial);
        // With the top bit clear the serial fits in 16 encoded bytes; a first byte of 0xff becomes
        // 0x7f and needs no leading zero byte to stay positive.
        serial[0] &= 0x7f;
        BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
        BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get()));
        BN_free(bn);
        // Starting an hour in the past lets clients whose clock is a little behind accept a new
        // certificate.
        X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
        X509_gmtime_adj(X509_getm_notAfter(cert.get()), 60L * 60 * 24 * 825);
        X509_set_pubkey(cert.get(), key);
        X509_NAME* name = X509_get_subject_name(cert.get());
        X509_NAME_add_entry_by_txt(
            name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("Zeph dev service"), -1, -1, 0);
        X509_NAME_add_entry_by_txt(
            name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(commonName), -1, -1, 0);
        // A self-signed certificate copies its own subject as issuer, so the subject has to be
        // filled in before this point.
        X509* signer = issuer ? issuer : cert.get();
        X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
        bool ok = true;
        if (ca) {
            // pathlen:0 lets this CA sign end certificates but no further CA.
            ok = addExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE,pathlen:0")
                && addExtension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign")
                && addExtension(cert.get(), signer, NID_subject_key_identifier, "hash");
        } else {
            // Clients match the address they dialled against the alternative names, so a new
            // listening address must be added there.
            ok = addExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE")
                && addExtension(cert.get(), signer, NID_key_usage, "critical,digitalSignature")
                && addExtension(cert.get(), signer, NID_ext_key_usage, "serverAuth")
                && addExtension(cert.get(), signer, NID_subject_alt_name, "IP:127.0.0.1,IP:::1,DNS:localhost")
                && addExtension(cert.get(), signer, NID_authority_key_identifier, "keyid");
        }
        // Signing comes last because the signature covers every field set above. X509_sign returns
        // the signature's length, or 0 on failure.
        if (!ok || X509_sign(cert.get(), issuerKey ? issuerKey : key, EVP_sha256()) == 0) {
            return nullptr;
        }
        return cert;
    }

    bool writeCert(const std::string& path, X509* cert)
    {
        FILE* file = std::fopen(path.c_str(), "w");
        if (!file) {
            return false;
        }
        const bool ok = PEM_write_X509(file, cert) == 1;
        // Buffered bytes may only reach the disk in fclose, so its result counts too; it runs
        // first so that the file is closed in either case.
        return std::fclose(file) == 0 && ok;
    }

    bool writeKey(const std::string& path, EVP_PKEY* key)
    {
        // A new file gets mode 0666 without 077, which is 0600. The mask belongs to the whole
        // process, so it is put back right after the open.
        const mode_t old = umask(077);
        FILE* file = std::fopen(path.c_str(), "w");
        umask(old);
        if (!file) {
            return false;
        }
        const bool ok = PEM_write_PrivateKey(file, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
        return std::fclose(file) == 0 && ok;
    }
} // namespace

bool ensureCertificates(const std::string& dir, CertificatePaths* paths, std::string* error)
{
    namespace fs = std::filesystem;
    paths->caFile = (fs::path(dir) / "ca.pem").string();
    paths->certFile = (fs::path(dir) / "server.pem").string();
    paths->keyFile = (fs::path(dir) / "server.key").string();
    // One missing file causes the whole set to be made anew: without the CA key, a single
    // replacement could not be signed to match.
    if (fs::exists(paths->caFile) && fs::exists(paths->certFile) && fs::exists(paths->keyFile)) {
        return true;
    }
    Key caKey = makeKey();
    Key serverKey = makeKey();
    if (!caKey || !serverKey) {
        *error = "cannot make keys";
        return false;
    }
    Cert ca = makeCertificate(caKey.get(), "Zeph dev service CA", nullptr, nullptr, true);
    // A null issuer would mean self-signed to makeCertificate, so a failed CA must stop here.
    Cert server = ca ? makeCertificate(serverKey.get(), "127.0.0.1", ca.get(), caKey.get(), false) : nullptr;
    if (!ca || !server) {
        *error = "cannot make certificates";
        return false;
    }
    // The CA key is not kept: nothing else can ever be signed with it.
    if (!writeKey(paths->keyFile, serverKey.get()) || !writeCert(paths->certFile, server.get())
        || !writeCert(paths->caFile, ca.get())) {
        *error = "cannot write the certificates into " + dir;
        return false;
    }
    return true;
}

} // namespace devservice

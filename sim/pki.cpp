/*
 * Makes a P-256 key and a self-signed authority, then a second key and a server certificate signed
 * by that authority, and returns them as PEM text. Each certificate is filled in, given its
 * extensions and signed last, since the signature covers everything before it. The authority's
 * private key is not returned, so nothing more can be signed with it later.
 */
#include "sim/pki.hpp"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <boost/asio/ip/address.hpp>

#include <memory>
#include <stdexcept>

namespace varediz::sim {

namespace {

// The integral_constant converts to the function pointer it holds, so calling it as the deleter
// calls Free without storing a pointer in each object.
template <class T, void (*Free)(T*)>
using Owned = std::unique_ptr<T, std::integral_constant<decltype(Free), Free>>;
using Key = Owned<EVP_PKEY, EVP_PKEY_free>;
using Cert = Owned<X509, X509_free>;
using Bio = Owned<BIO, BIO_free_all>;

void check(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(std::string("making a certificate: ") + what);
}

Key make_key() {
    Key key(EVP_EC_gen("P-256"));
    check(key != nullptr, "key");
    return key;
}

// The context tells OpenSSL whose keys to use: "hash" is computed from the subject's public key,
// "keyid" is taken from the issuer's certificate.
void add_extension(X509* cert, X509* issuer, int nid, const std::string& value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_nconf_nid(nullptr, &ctx, nid, value.c_str());
    check(ext != nullptr, "extension");
    const int ok = X509_add_ext(cert, ext, -1);
    // X509_add_ext stores a copy, so ours is freed before the check, which may throw.
    X509_EXTENSION_free(ext);
    check(ok == 1, "adding an extension");
}

// Returns an unsigned certificate; a null issuer makes it name itself as issuer. Serials must
// differ within one issuer, hence 1 and 2 below.
Cert make_cert(EVP_PKEY* key, const char* common_name, long serial, X509* issuer) {
    Cert cert(X509_new());
    check(cert != nullptr, "certificate");
    // Versions count from zero, so 2 means X.509 v3, which extensions require.
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
    // Starting an hour in the past tolerates a peer whose clock runs slightly behind.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 24 * 3600);
    X509_set_pubkey(cert.get(), key);
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(common_name), -1,
                               -1, 0);
    X509_set_issuer_name(cert.get(), issuer ? X509_get_subject_name(issuer) : name);
    return cert;
}

std::string pem(X509* cert) {
    Bio bio(BIO_new(BIO_s_mem()));
    check(PEM_write_bio_X509(bio.get(), cert) == 1, "writing a certificate");
    char* data = nullptr;
    // The data still belongs to the BIO; the returned string copies it before the BIO is freed.
    const long size = BIO_get_mem_data(bio.get(), &data);
    return {data, static_cast<std::size_t>(size)};
}

std::string pem(EVP_PKEY* key) {
    Bio bio(BIO_new(BIO_s_mem()));
    // No cipher is given, so the key is written unencrypted.
    check(PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1, "writing a key");
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio.get(), &data);
    return {data, static_cast<std::size_t>(size)};
}

}  // namespace

TestPki make_test_pki(const std::vector<std::string>& names) {
    Key ca_key = make_key();
    Cert ca = make_cert(ca_key.get(), "varediz test CA", 1, nullptr);
    add_extension(ca.get(), ca.get(), NID_basic_constraints, "critical,CA:TRUE");
    add_extension(ca.get(), ca.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
    // The server certificate's authority key identifier is taken from this one, so it must be
    // added first.
    add_extension(ca.get(), ca.get(), NID_subject_key_identifier, "hash");
    // X509_sign returns the signature's size, not 1, on success.
    check(X509_sign(ca.get(), ca_key.get(), EVP_sha256()) > 0, "signing the CA");

    Key key = make_key();
    Cert cert = make_cert(key.get(), names.empty() ? "server" : names.front().c_str(), 2, ca.get());
    std::string alt;
    for (const auto& name : names) {
        boost::system::error_code ec;
        boost::asio::ip::make_address(name, ec);
        if (!alt.empty()) alt += ',';
        alt += (ec ? "DNS:" : "IP:") + name;
    }
    add_extension(cert.get(), ca.get(), NID_basic_constraints, "critical,CA:FALSE");
    add_extension(cert.get(), ca.get(), NID_key_usage, "critical,digitalSignature");
    add_extension(cert.get(), ca.get(), NID_ext_key_usage, "serverAuth");
    add_extension(cert.get(), ca.get(), NID_authority_key_identifier, "keyid");
    // Without names the extension is left out, as there would be no entry to put in it.
    if (!alt.empty()) add_extension(cert.get(), ca.get(), NID_subject_alt_name, alt);
    check(X509_sign(cert.get(), ca_key.get(), EVP_sha256()) > 0, "signing the server certificate");

    return {pem(ca.get()), pem(cert.get()), pem(key.get())};
}

}  // namespace varediz::sim

#include "feed/tls_trust.hpp"

#include <cstdlib>
#include <ranges>
#include <string_view>

#include <boost/asio/buffer.hpp>

namespace varediz::feed {

namespace {

// An environment variable's value; empty when it is not set.
std::string_view environment(const char* name) noexcept {
    const char* value = std::getenv(name);
    return value ? value : "";
}

std::optional<std::string> tls_error(int rv, const char* what) {
    if (rv >= 0) return std::nullopt;
    return std::string(what) + ": " + gnutls_strerror(rv);
}

}  // namespace

void add_trusted_roots(boost::asio::ssl::context& ctx, const TlsTrust& trust) {
    // OpenSSL reads SSL_CERT_FILE and SSL_CERT_DIR itself.
    if (trust.system_roots) ctx.set_default_verify_paths();
    if (!trust.ca_pem.empty()) ctx.add_certificate_authority(boost::asio::buffer(trust.ca_pem));
}

std::optional<std::string> add_trusted_roots(gnutls_certificate_credentials_t credentials, const TlsTrust& trust) {
    if (trust.system_roots) {
        // Both of OpenSSL's defaults hold the system's roots, so those are left out only when
        // both variables are set. GnuTLS trusts every certificate file in a directory, hashed
        // name or not.
        const std::string_view file = environment("SSL_CERT_FILE");
        const std::string_view dirs = environment("SSL_CERT_DIR");
        if (!file.empty())
            if (auto error = tls_error(
                    gnutls_certificate_set_x509_trust_file(credentials, std::string(file).c_str(), GNUTLS_X509_FMT_PEM),
                    "SSL_CERT_FILE"))
                return error;
        for (const auto dir : std::views::split(dirs, ':'))
            if (!dir.empty())
                if (auto error = tls_error(gnutls_certificate_set_x509_trust_dir(
                                               credentials, std::string(dir.begin(), dir.end()).c_str(), GNUTLS_X509_FMT_PEM),
                                           "SSL_CERT_DIR"))
                    return error;
        if (file.empty() || dirs.empty())
            if (auto error = tls_error(gnutls_certificate_set_x509_system_trust(credentials), "system trust store"))
                return error;
    }
    if (!trust.ca_pem.empty()) {
        gnutls_datum_t pem{reinterpret_cast<unsigned char*>(const_cast<char*>(trust.ca_pem.data())),
                           static_cast<unsigned>(trust.ca_pem.size())};
        return tls_error(gnutls_certificate_set_x509_trust_mem(credentials, &pem, GNUTLS_X509_FMT_PEM), "trusted roots");
    }
    return std::nullopt;
}

}  // namespace varediz::feed

#pragma once

#include <optional>
#include <string>

#include <gnutls/gnutls.h>

#include <boost/asio/ssl/context.hpp>

#include "feed/feed.hpp"

namespace varediz::feed {

// The roots both clients trust: the system's, as OpenSSL finds them (SSL_CERT_FILE standing
// in for its bundle and SSL_CERT_DIR for its directories), unless TlsTrust leaves them out,
// and the extra PEM certificates of TlsTrust.

// For the wss client (OpenSSL).
void add_trusted_roots(boost::asio::ssl::context& ctx, const TlsTrust& trust);

// For the QUIC client (GnuTLS), read as OpenSSL would; the error text when a source fails.
std::optional<std::string> add_trusted_roots(gnutls_certificate_credentials_t credentials, const TlsTrust& trust);

}  // namespace varediz::feed

#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/udp.hpp>

namespace varediz::feed {

inline constexpr const char* kDefaultWsUrl = "wss://api.kelvane.com/api/ws/scanner";
inline constexpr const char* kDefaultQuicUrl = "quic://api.kelvane.com:4433";

// Every byte outside A-Z a-z 0-9 - . _ ~ as %XX (upper-case hex).
std::string percent_encode(std::string_view text);

// The feed URL with the API key, percent-encoded, at the end of its query (before any fragment).
std::string build_ws_url(std::string_view url, const std::optional<std::string>& api_key);

// What a ws:// or wss:// URL tells the client.
struct WsUrl {
    bool secure = false;      // wss
    std::string host;         // for resolving, SNI and certificate checks; IPv6 without brackets
    std::uint16_t port = 0;   // 80 or 443 when the URL has none
    std::string host_header;  // host as written for the Host header, with the port when one was given
    std::string target;       // path and query, "/" when empty; never holds blanks or control bytes
};

// Nullopt for anything the client cannot connect to: another scheme, no host, a bad port.
std::optional<WsUrl> parse_ws_url(std::string_view url);

struct QuicTarget {
    boost::asio::ip::address address;
    std::uint16_t port = 0;
    std::string server_name;
};

// A host name and port still to be looked up.
struct QuicHostPort {
    std::string host;
    std::uint16_t port = 0;
};

// What the text of a QUIC URL says, without any name lookup: the target when it is a socket
// address literal, else the host and port to resolve, else the error text.
std::variant<QuicTarget, QuicHostPort, std::string> split_quic_url(std::string_view url);

// An empty host names nothing and is never looked up (the resolver would take it for this
// machine): its error text; nothing for any other host.
std::optional<std::string> empty_host_error(const QuicHostPort& where);
// The target of the first address a lookup of `where` found, or the error text.
std::variant<QuicTarget, std::string> quic_target_of(const QuicHostPort& where, const boost::system::error_code& ec,
                                                     const boost::asio::ip::udp::resolver::results_type& found);

// Parses quic://host:port and resolves the host, waiting for the lookup; the error text on failure.
std::variant<QuicTarget, std::string> parse_quic_url(std::string_view url);

}  // namespace varediz::feed

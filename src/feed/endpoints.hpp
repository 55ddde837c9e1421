#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <boost/asio/ip/address.hpp>

namespace varediz::feed {

inline constexpr const char* kDefaultWsUrl = "wss://api.kelvane.com/api/ws/scanner";
inline constexpr const char* kDefaultQuicUrl = "quic://api.kelvane.com:4433";

// Every byte outside A-Z a-z 0-9 - . _ ~ as %XX (upper-case hex).
std::string percent_encode(std::string_view text);

// The feed URL with the API key, percent-encoded, at the end of its query (before any fragment).
std::string build_ws_url(std::string_view url, const std::optional<std::string>& api_key);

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

// Parses quic://host:port and resolves the host; the error text on failure.
std::variant<QuicTarget, std::string> parse_quic_url(std::string_view url);

}  // namespace varediz::feed

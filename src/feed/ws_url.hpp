#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace varediz::feed {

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

}  // namespace varediz::feed

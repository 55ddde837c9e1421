#pragma once

// The WebSocket URL: any text parses or is refused without harm; what parses never puts a
// blank or a control byte into the request line or the Host header; and the API key always
// lands at the end of the query, before any fragment, as the key and nothing else.
#include <optional>
#include <string>
#include <string_view>

#include "check.hpp"
#include "feed/endpoints.hpp"

namespace varediz::fuzz {

namespace ws_url {

inline bool printable(std::string_view text) {
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (c <= 0x20 || c >= 0x7F) return false;
    }
    return true;
}

inline int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The key as the server reads it back from the last "api_key=" of the query.
inline std::optional<std::string> key_in(std::string_view target) {
    const auto at = target.rfind("api_key=");
    if (at == std::string_view::npos) return std::nullopt;
    std::string key;
    for (std::size_t i = at + 8; i < target.size(); ++i) {
        if (target[i] != '%') {
            key += target[i];
            continue;
        }
        if (i + 2 >= target.size() || hex_value(target[i + 1]) < 0 || hex_value(target[i + 2]) < 0)
            return std::nullopt;
        key += static_cast<char>(hex_value(target[i + 1]) * 16 + hex_value(target[i + 2]));
        i += 2;
    }
    return key;
}

inline void check_parsed(const feed::WsUrl& url) {
    require(!url.target.empty() && url.target.front() == '/', "the request target does not start with /");
    require(printable(url.target), "the request target holds a blank or a control byte");
    require(url.target.find('#') == std::string::npos, "the request target holds a fragment");
    require(!url.host.empty() && printable(url.host_header), "an empty host or a Host header with blanks");
}

}  // namespace ws_url

// The first byte says whether there is a key and how long it is; the key follows, then the URL.
inline void check_ws_url(std::string_view data) {
    Bytes in(data);
    const std::uint8_t head = in.byte();
    std::optional<std::string> key;
    if (head & 0x80) key = std::string(in.take(head & 0x7F));
    const std::string_view url = data.substr(std::min(data.size(), std::size_t{1} + (key ? key->size() : 0)));

    const auto plain = feed::parse_ws_url(url);
    if (plain) ws_url::check_parsed(*plain);

    const std::string built = feed::build_ws_url(url, key);
    if (!key) {
        require(built == url, "a URL without a key was changed");
        return;
    }
    if (!plain) return;
    const auto keyed = feed::parse_ws_url(built);
    require(keyed.has_value(), "the key made a usable URL unusable");
    ws_url::check_parsed(*keyed);
    require(keyed->secure == plain->secure && keyed->host == plain->host && keyed->port == plain->port &&
                keyed->host_header == plain->host_header,
            "the key changed where the client connects");
    const char separator = plain->target.find('?') == std::string::npos ? '?' : '&';
    require(keyed->target == plain->target + separator + "api_key=" + feed::percent_encode(*key),
            "the key is not the last parameter of the query");
    require(ws_url::key_in(keyed->target) == *key, "the key read back from the query is not the key");
}

}  // namespace varediz::fuzz

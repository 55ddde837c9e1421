/*
 * Turns the feed URLs into what a client connects to. The WebSocket side only edits text, adding
 * the key to the query. The QUIC side works in two stages: split_quic_url sorts the text into
 * address literal, host name or error without touching the network, and parse_quic_url passes
 * literals and errors on and looks up host names. Failures come back as the string alternative of
 * the variant, so a caller must test which one it holds.
 */
#include "feed/endpoints.hpp"

#include <netdb.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "base/parse_int.hpp"

namespace varediz::feed {

namespace {

// Plain ASCII ranges, so the locale has no say and bytes from 0x80 up are encoded.
bool is_unreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~';
}

// The port of a socket address literal: digits only, no sign, at most 65535.
std::optional<std::uint16_t> literal_port(std::string_view text) {
    // parse_unsigned would accept a leading plus, so it is refused beforehand.
    if (text.empty() || text.front() == '+') return std::nullopt;
    const char* reason = nullptr;
    auto value = parse_unsigned(text, 65535, &reason);
    if (!value) return std::nullopt;
    return static_cast<std::uint16_t>(*value);
}

// "a.b.c.d:port" or "[v6]:port"; the address is never looked up.
std::optional<QuicTarget> socket_address_literal(std::string_view rest) {
    boost::system::error_code ec;
    if (!rest.empty() && rest.front() == '[') {
        // For "[::1]:4433" the bracket is at 4, the address is the 3 characters from 1, and the
        // port starts at 6.
        const auto close = rest.find(']');
        if (close == std::string_view::npos || close + 1 >= rest.size() || rest[close + 1] != ':') return std::nullopt;
        auto v6 = boost::asio::ip::make_address_v6(std::string(rest.substr(1, close - 1)), ec);
        auto port = literal_port(rest.substr(close + 2));
        if (ec || !port) return std::nullopt;
        // The server name is the parsed address written back, without brackets.
        return QuicTarget{v6, *port, v6.to_string()};
    }
    // An IPv4 address holds no colon, so the first one must start the port. A bare "::1:4433"
    // yields an empty address here and is no literal.
    const auto colon = rest.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    auto v4 = boost::asio::ip::make_address_v4(std::string(rest.substr(0, colon)), ec);
    auto port = literal_port(rest.substr(colon + 1));
    if (ec || !port) return std::nullopt;
    return QuicTarget{v4, *port, v4.to_string()};
}

std::string resolver_error(int code) {
    // For EAI_SYSTEM the cause is in errno; other codes have their own text.
    if (code == EAI_SYSTEM) return std::strerror(errno);
    return gai_strerror(code);
}

}  // namespace

std::string percent_encode(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (char ch : text) {
        // Unsigned, because a negative char shifted right would index outside kHex.
        const auto c = static_cast<unsigned char>(ch);
        if (is_unreserved(c)) {
            out += ch;
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
        }
    }
    return out;
}

std::string build_ws_url(std::string_view url, const std::optional<std::string>& api_key) {
    if (!api_key) return std::string(url);
    // The key goes into the query, before any fragment: a fragment is never sent, and a key
    // after one would never reach the server.
    const std::string_view before = url.substr(0, url.find('#'));
    std::string out(before);
    out += before.find('?') == std::string_view::npos ? '?' : '&';
    out += "api_key=";
    // Encoded so that a key holding '&', '#' or '=' cannot change the meaning of the URL.
    out += percent_encode(*api_key);
    // Puts the fragment back; without one, before covers the whole URL and this adds nothing.
    out += url.substr(before.size());
    return out;
}

std::variant<QuicTarget, QuicHostPort, std::string> split_quic_url(std::string_view url) {
    constexpr std::string_view kScheme = "quic://";
    if (!url.starts_with(kScheme)) return std::string("QUIC URL must start with quic://");
    const std::string_view rest = url.substr(kScheme.size());

    // Tried first, since the split below would also accept an address and send it to the resolver.
    if (auto literal = socket_address_literal(rest)) return std::move(*literal);

    // The last colon, so a host part that itself holds colons stays whole.
    const auto colon = rest.rfind(':');
    if (colon == std::string_view::npos) return "QUIC URL must include port: " + std::string(rest);
    const std::string_view port_text = rest.substr(colon + 1);

    const char* reason = nullptr;
    const auto port = parse_unsigned(port_text, 65535, &reason);
    // parse_unsigned has set reason on this path: port 70000 reports a number too large.
    if (!port) return "Invalid port '" + std::string(port_text) + "': " + reason;
    return QuicHostPort{std::string(rest.substr(0, colon)), static_cast<std::uint16_t>(*port)};
}

std::variant<QuicTarget, std::string> parse_quic_url(std::string_view url) {
    auto parts = split_quic_url(url);
    if (auto* error = std::get_if<std::string>(&parts)) return std::move(*error);
    if (auto* literal = std::get_if<QuicTarget>(&parts)) return std::move(*literal);
    // The error and literal cases have returned, so std::get cannot throw; host and port refer
    // into parts.
    const auto& [host, port] = std::get<QuicHostPort>(parts);

    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // QUIC runs over UDP; naming the socket type also avoids repeats of an address for other
    // types.
    hints.ai_socktype = SOCK_DGRAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    // Blocks the calling thread until the resolver answers.
    if (const int rc = getaddrinfo(host.c_str(), service.c_str(), &hints, &found); rc != 0)
        return "DNS resolution failed for '" + host + "': " + resolver_error(rc);
    // Frees the list on each return below.
    std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> list(found, &freeaddrinfo);

    for (const addrinfo* ai = list.get(); ai; ai = ai->ai_next) {
        // The first IPv4 or IPv6 entry in the resolver's order wins. Its bytes are in network
        // order, as Asio expects, so they are copied unswapped.
        if (ai->ai_family == AF_INET) {
            const auto* sin = reinterpret_cast<const sockaddr_in*>(ai->ai_addr);
            boost::asio::ip::address_v4::bytes_type bytes;
            std::memcpy(bytes.data(), &sin->sin_addr, bytes.size());
            return QuicTarget{boost::asio::ip::address_v4(bytes), port, host};
        }
        if (ai->ai_family == AF_INET6) {
            const auto* sin6 = reinterpret_cast<const sockaddr_in6*>(ai->ai_addr);
            boost::asio::ip::address_v6::bytes_type bytes;
            std::memcpy(bytes.data(), &sin6->sin6_addr, bytes.size());
            // The scope id ties a link-local address to its interface; the server name stays the
            // host from the URL.
            return QuicTarget{boost::asio::ip::address_v6(bytes, sin6->sin6_scope_id), port, host};
        }
    }
    return "No addresses found for '" + host + "'";
}

}  // namespace varediz::feed

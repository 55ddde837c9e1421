#include "feed/endpoints.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address_v6.hpp>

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

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i])) return false;
    return true;
}

bool is_host_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_';
}

// Bytes that may not stand in a request line go out percent-encoded, so a URL can never
// split the request or add a header.
std::string request_target(std::string_view rest) {
    std::string out;
    if (rest.empty() || rest.front() != '/') out += '/';
    for (std::size_t i = 0; i < rest.size(); ++i) {
        const auto c = static_cast<unsigned char>(rest[i]);
        if (c <= 0x20 || c >= 0x7F || c == '"' || c == '<' || c == '>' || c == '`' || c == '{' || c == '}')
            out += percent_encode(rest.substr(i, 1));
        else
            out += rest[i];
    }
    return out;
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

std::optional<std::string> empty_host_error(const QuicHostPort& where) {
    if (!where.host.empty()) return std::nullopt;
    const auto none = boost::asio::error::make_error_code(boost::asio::error::host_not_found);
    return "DNS resolution failed for '': " + none.message();
}

std::variant<QuicTarget, std::string> quic_target_of(const QuicHostPort& where, const boost::system::error_code& ec,
                                                     const boost::asio::ip::udp::resolver::results_type& found) {
    if (ec) return "DNS resolution failed for '" + where.host + "': " + ec.message();
    if (found.empty()) return "No addresses found for '" + where.host + "'";
    return QuicTarget{found.begin()->endpoint().address(), where.port, where.host};
}

std::variant<QuicTarget, std::string> parse_quic_url(std::string_view url) {
    auto parts = split_quic_url(url);
    if (auto* error = std::get_if<std::string>(&parts)) return std::move(*error);
    if (auto* literal = std::get_if<QuicTarget>(&parts)) return std::move(*literal);
    const auto& where = std::get<QuicHostPort>(parts);
    if (auto error = empty_host_error(where)) return std::move(*error);
    boost::asio::io_context io;
    boost::asio::ip::udp::resolver resolver(io);
    boost::system::error_code ec;
    const auto found = resolver.resolve(where.host, std::to_string(where.port),
                                        boost::asio::ip::udp::resolver::numeric_service, ec);
    return quic_target_of(where, ec, found);
}

std::optional<WsUrl> parse_ws_url(std::string_view url) {
    const auto scheme_end = url.find("://");
    if (scheme_end == std::string_view::npos) return std::nullopt;
    WsUrl out;
    const std::string_view scheme = url.substr(0, scheme_end);
    if (iequals(scheme, "wss")) {
        out.secure = true;
    } else if (!iequals(scheme, "ws")) {
        return std::nullopt;
    }

    std::string_view rest = url.substr(scheme_end + 3);
    // A fragment is never sent.
    if (const auto hash = rest.find('#'); hash != std::string_view::npos) rest = rest.substr(0, hash);
    const auto authority_end = rest.find_first_of("/?");
    std::string_view authority = rest.substr(0, authority_end);
    const std::string_view path = authority_end == std::string_view::npos ? std::string_view{} : rest.substr(authority_end);
    // User information is not part of where we connect to.
    if (const auto at = authority.rfind('@'); at != std::string_view::npos) authority = authority.substr(at + 1);

    std::string_view host_text;
    std::string_view port_text;
    bool has_port = false;
    if (!authority.empty() && authority.front() == '[') {
        const auto close = authority.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        host_text = authority.substr(0, close + 1);
        // The address parser reads a zone after "%" loosely (digits first, then anything, up
        // to a NUL); nothing but address and zone characters may reach the Host header.
        for (char c : authority.substr(1, close - 1))
            if (!is_host_char(c) && c != ':' && c != '%' && c != '~') return std::nullopt;
        boost::system::error_code ec;
        boost::asio::ip::make_address_v6(std::string(authority.substr(1, close - 1)), ec);
        if (ec) return std::nullopt;
        out.host = std::string(authority.substr(1, close - 1));
        const std::string_view after = authority.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':') return std::nullopt;
            port_text = after.substr(1);
            has_port = true;
        }
    } else {
        const auto colon = authority.find(':');
        host_text = authority.substr(0, colon);
        if (colon != std::string_view::npos) {
            port_text = authority.substr(colon + 1);
            has_port = true;
        }
        if (host_text.empty()) return std::nullopt;
        for (char c : host_text)
            if (!is_host_char(c)) return std::nullopt;
        for (char c : host_text) out.host += lower(c);
    }

    out.port = out.secure ? 443 : 80;
    out.host_header = host_text.front() == '[' ? std::string(host_text) : out.host;
    if (has_port && !port_text.empty()) {
        if (port_text.front() == '+') return std::nullopt;
        const char* reason = nullptr;
        const auto port = parse_unsigned(port_text, 65535, &reason);
        if (!port) return std::nullopt;
        out.port = static_cast<std::uint16_t>(*port);
        out.host_header += ':';
        out.host_header += port_text;
    }
    out.target = request_target(path);
    return out;
}

}  // namespace varediz::feed

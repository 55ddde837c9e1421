#include "feed/ws_url.hpp"

#include <boost/asio/ip/address_v6.hpp>

#include "base/parse_int.hpp"
#include "feed/endpoints.hpp"

namespace varediz::feed {

namespace {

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
    // An empty rest becomes "/", and "?x=1" becomes "/?x=1".
    if (rest.empty() || rest.front() != '/') out += '/';
    for (std::size_t i = 0; i < rest.size(); ++i) {
        const auto c = static_cast<unsigned char>(rest[i]);
        // The percent sign is not in this list, so sequences already encoded are not encoded
        // twice. The unsigned copy makes bytes from 0x80 up compare as large values.
        if (c <= 0x20 || c >= 0x7F || c == '"' || c == '<' || c == '>' || c == '`' || c == '{' || c == '}')
            out += percent_encode(rest.substr(i, 1));
        else
            out += rest[i];
    }
    return out;
}

}  // namespace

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
    // A query may follow the host directly, so "?" ends the authority too. With neither character
    // found, substr takes everything.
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
        // The brackets stay in host_text for the host header, while out.host gets the bare
        // address.
        host_text = authority.substr(0, close + 1);
        // The address parser reads a zone after "%" loosely (digits first, then anything, up
        // to a NUL); nothing but address and zone characters may reach the Host header.
        for (char c : authority.substr(1, close - 1))
            if (!is_host_char(c) && c != ':' && c != '%' && c != '~') return std::nullopt;
        boost::system::error_code ec;
        // Called only to check the address; the parsed result is dropped and the text is kept as
        // written.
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
        // An IPv6 address without brackets, such as "::1", splits at its first colon, leaves an
        // empty host and is refused below.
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
    // front() needs a non-empty host_text, which both branches above guarantee.
    out.host_header = host_text.front() == '[' ? std::string(host_text) : out.host;
    if (has_port && !port_text.empty()) {
        if (port_text.front() == '+') return std::nullopt;
        const char* reason = nullptr;
        // The limit passed here is the largest value the 16-bit cast below can hold.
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

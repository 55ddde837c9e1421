/*
 * Checks feed::split_quic_url against feed::parse_quic_url and against what the URL's text says.
 * The split gives an error text, a QuicTarget for an address literal, or a QuicHostPort whose host
 * is still a name. Agreement between the two functions is tested first; then each kind of result
 * has its own branch that returns, so the end of the function deals only with a missing or refused
 * port.
 */
#pragma once

// The QUIC URL's text, taken apart without any name lookup: a socket address literal becomes
// its target, written back the same way; a host and port are what stands before and after the
// last colon; every refusal is one of the known texts about the part at fault.
#include <string>
#include <string_view>
#include <variant>

#include <boost/asio/ip/address.hpp>

#include "check.hpp"
#include "feed/endpoints.hpp"

namespace varediz::fuzz {

inline void check_quic_url(std::string_view url) {
    constexpr std::string_view kScheme = "quic://";
    const auto parts = feed::split_quic_url(url);
    // Without a name to look up, parsing is the split alone.
    if (!std::holds_alternative<feed::QuicHostPort>(parts)) {
        const auto parsed = feed::parse_quic_url(url);
        if (const auto* error = std::get_if<std::string>(&parts)) {
            require(std::get_if<std::string>(&parsed) && std::get<std::string>(parsed) == *error,
                    "parsing and splitting disagree on an error");
        } else {
            const auto& target = std::get<feed::QuicTarget>(parts);
            const auto* same = std::get_if<feed::QuicTarget>(&parsed);
            require(same && same->address == target.address && same->port == target.port &&
                        same->server_name == target.server_name,
                    "parsing and splitting disagree on a literal");
        }
    }
    // Must come before the scheme is cut off, as substr throws when the URL is shorter than the
    // scheme.
    if (!url.starts_with(kScheme)) {
        const auto* error = std::get_if<std::string>(&parts);
        require(error && *error == "QUIC URL must start with quic://", "another scheme was not refused as such");
        return;
    }
    const std::string_view rest = url.substr(kScheme.size());
    // The last colon counts because an IPv6 address has its own: in "[::1]:443" it is at index 5,
    // leaving 443 as the port.
    const auto colon = rest.rfind(':');

    if (const auto* target = std::get_if<feed::QuicTarget>(&parts)) {
        // The server name is the address's own text; written back, it gives the same target.
        boost::system::error_code ec;
        // A failed make_address returns the default address, which could equal the target's, so ec
        // has to be tested as well.
        require(boost::asio::ip::make_address(target->server_name, ec) == target->address && !ec,
                "the server name of a literal is not its address");
        const std::string port = std::to_string(target->port);
        // The brackets keep the colons of an IPv6 address apart from the one before the port.
        const std::string again = target->address.is_v6() ? "quic://[" + target->server_name + "]:" + port
                                                         : "quic://" + target->server_name + ":" + port;
        const auto reparsed = feed::split_quic_url(again);
        const auto* same = std::get_if<feed::QuicTarget>(&reparsed);
        require(same && same->address == target->address && same->port == target->port &&
                    same->server_name == target->server_name,
                "a literal target written back parses differently");
        // A plus sign, accepted before the port of a named host, fails here.
        require(colon != std::string_view::npos && rest.substr(colon + 1).find_first_not_of("0123456789") ==
                                                         std::string_view::npos,
                "a literal's port is not all digits");
        return;
    }
    if (const auto* hp = std::get_if<feed::QuicHostPort>(&parts)) {
        require(colon != std::string_view::npos && hp->host == rest.substr(0, colon), "the host is not all before the last colon");
        std::string_view port_text = rest.substr(colon + 1);
        // Only one plus sign is dropped: "+80" reads as 80, while "++80" fails the digit test.
        if (port_text.starts_with('+')) port_text.remove_prefix(1);
        require(!port_text.empty() && port_text.find_first_not_of("0123456789") == std::string_view::npos,
                "a port that is not a decimal number was accepted");
        // Leading zeros go before the length is tested, so "000443" counts as three digits. Zeros
        // alone become "0", since stoul throws on an empty string.
        const auto first = port_text.find_first_not_of('0');
        const std::string significant(first == std::string_view::npos ? "0" : port_text.substr(first));
        // The length test comes first, so stoul never gets a number too long for it.
        require(significant.size() <= 5 && std::stoul(significant) == hp->port, "the port is not the number written");
        return;
    }
    const std::string& error = std::get<std::string>(parts);
    if (colon == std::string_view::npos) {
        require(error == "QUIC URL must include port: " + std::string(rest), "a URL without a colon gave another error");
        return;
    }
    // The port is quoted as written, with any plus sign or zeros.
    const std::string head = "Invalid port '" + std::string(rest.substr(colon + 1)) + "': ";
    // Any of the three reasons passes; whether it fits this port is not checked.
    require(error == head + "cannot parse integer from empty string" || error == head + "invalid digit found in string" ||
                error == head + "number too large to fit in target type",
            "a refused port gave another error");
}

}  // namespace varediz::fuzz

/*
 * Checks how the two feed addresses are prepared. For WebSocket, build_ws_url adds an optional API
 * key to the URL, percent-encoded so that it stays a single parameter. For QUIC, parse_quic_url
 * returns either a target with address, port and server name, or an error text, and the tests
 * check which of the two it holds before reading it. The targets with a host name, and the names
 * that must fail, go through the system's resolver.
 */
#include <gtest/gtest.h>

#include "feed/endpoints.hpp"

namespace varediz::feed {
namespace {

// No key leaves the URL as it is, while an empty key still adds "api_key=".
struct WsUrlCase {
    const char* url;
    std::optional<std::string> key;
    const char* expected;
};

TEST(BuildWsUrl, AppendsTheKeyAsTheLastQueryParameterBeforeAnyFragment) {
    // The fragment starts at the first "#", and the key goes just before it. It is joined with "&"
    // if a "?" comes earlier, even one with nothing after it, so "p?#x#y" becomes
    // "p?&api_key=k#x#y"; otherwise it is joined with "?".
    const WsUrlCase cases[] = {
        {"wss://host/api/ws/scanner", "k1", "wss://host/api/ws/scanner?api_key=k1"},
        {"wss://host/api/ws/scanner?region=us", "k1", "wss://host/api/ws/scanner?region=us&api_key=k1"},
        {"wss://host/api/ws/scanner", std::nullopt, "wss://host/api/ws/scanner"},
        {"wss://host/api/ws/scanner?region=us", std::nullopt, "wss://host/api/ws/scanner?region=us"},
        {"wss://host/api/ws/scanner", "", "wss://host/api/ws/scanner?api_key="},
        // The key ends the query, before a fragment; a "?" inside the fragment is no query.
        {"wss://host/x#frag?", "k", "wss://host/x?api_key=k#frag?"},
        {"wss://h/p#x", "k", "wss://h/p?api_key=k#x"},
        {"wss://h/p?region=us#x", "k", "wss://h/p?region=us&api_key=k#x"},
        {"wss://h/p?#x#y", "k", "wss://h/p?&api_key=k#x#y"},
        {"ws://h/#", "", "ws://h/?api_key=#"},
        {"wss://h/p#x", std::nullopt, "wss://h/p#x"},
        {"#x", "k", "?api_key=k#x"},
        // An existing api_key is left alone.
        {"ws://h/?api_key=old", "new", "ws://h/?api_key=old&api_key=new"},
        {"", "k", "?api_key=k"},
        // Unreserved characters pass as they are.
        {"ws://h/", "AZaz09-._~", "ws://h/?api_key=AZaz09-._~"},
        // Everything else is percent-encoded, so the key cannot end the parameter or the query.
        {"ws://h/", "a&b", "ws://h/?api_key=a%26b"},
        {"ws://h/", "a#b", "ws://h/?api_key=a%23b"},
        {"ws://h/", "k=v&api_key=x", "ws://h/?api_key=k%3Dv%26api_key%3Dx"},
        {"ws://h/", " +/?%", "ws://h/?api_key=%20%2B%2F%3F%25"},
        {"ws://h/", "\xC3\xA9\x01\xFF", "ws://h/?api_key=%C3%A9%01%FF"},
        {"ws://h/", std::string("a\0b", 3), "ws://h/?api_key=a%00b"},
    };
    for (const auto& c : cases) EXPECT_EQ(build_ws_url(c.url, c.key), c.expected) << c.url;
}

// Each byte outside the unreserved set becomes a percent sign and two hex digits, so the byte 0xAB
// gives %AB.
TEST(PercentEncode, UsesUpperCaseHex) {
    EXPECT_EQ(percent_encode("\x0a\xab:"), "%0A%AB%3A");
    EXPECT_EQ(percent_encode(""), "");
}

// The error is compared as a whole text, so any change of wording fails the test.
struct QuicErrorCase {
    const char* url;
    const char* error;
};

TEST(ParseQuicUrl, RejectsWithTheExactTexts) {
    // The scheme is judged first, in lower case only, then the presence of a port, then its value.
    // The port errors are expected even for a name such as "host" that may not resolve. The
    // largest port is 65535, so 65536 is too large, and a path after the port counts as part of
    // it.
    const QuicErrorCase cases[] = {
        {"QUIC://host:4433", "QUIC URL must start with quic://"},
        {"quic:/", "QUIC URL must start with quic://"},
        {"", "QUIC URL must start with quic://"},
        {"https://host:4433", "QUIC URL must start with quic://"},
        {" quic://host:4433", "QUIC URL must start with quic://"},
        {"quic://host", "QUIC URL must include port: host"},
        {"quic://", "QUIC URL must include port: "},
        {"quic://host:4433/feed", "Invalid port '4433/feed': invalid digit found in string"},
        {"quic://host:", "Invalid port '': cannot parse integer from empty string"},
        {"quic://host:65536", "Invalid port '65536': number too large to fit in target type"},
        {"quic://host:99999999999999999999999", "Invalid port '99999999999999999999999': number too large to fit in target type"},
        {"quic://host:-1", "Invalid port '-1': invalid digit found in string"},
        {"quic://host: 4433", "Invalid port ' 4433': invalid digit found in string"},
        {"quic://host:+", "Invalid port '+': invalid digit found in string"},
        {"quic://127.0.0.1:4433 ", "Invalid port '4433 ': invalid digit found in string"},
        {"quic://[::1]:x", "Invalid port 'x': invalid digit found in string"},
        // The split is at the last colon.
        {"quic://a:1:b", "Invalid port 'b': invalid digit found in string"},
    };
    for (const auto& c : cases) {
        auto result = parse_quic_url(c.url);
        ASSERT_TRUE(std::holds_alternative<std::string>(result)) << c.url;
        EXPECT_EQ(std::get<std::string>(result), c.error) << c.url;
    }
}

// A null address means that only a loopback address is required, because localhost may resolve to
// either the IPv4 or the IPv6 one.
struct QuicTargetCase {
    const char* url;
    const char* address;
    std::uint16_t port;
    const char* server_name;
};

TEST(ParseQuicUrl, TakesAddressesAndResolvableNames) {
    // Brackets are dropped from an IPv6 host. Without them the last colon still splits off the
    // port, so "::1:4433" is host ::1 and port 4433. In 2001:db8:0:0:1:0:0:1 two runs of zeros are
    // equally long, and the first is the one shortened. Port 0 is accepted.
    const QuicTargetCase cases[] = {
        {"quic://127.0.0.1:4433", "127.0.0.1", 4433, "127.0.0.1"},
        {"quic://[::1]:4433", "::1", 4433, "::1"},
        // The literal's own text form names the server, compressed for IPv6.
        {"quic://[0:0:0:0:0:0:0:1]:443", "::1", 443, "::1"},
        {"quic://[2001:db8:0:0:1:0:0:1]:1", "2001:db8::1:0:0:1", 1, "2001:db8::1:0:0:1"},
        {"quic://10.1.2.3:0", "10.1.2.3", 0, "10.1.2.3"},
        {"quic://127.0.0.1:65535", "127.0.0.1", 65535, "127.0.0.1"},
        // Not socket address literals: the host text is kept as the server name.
        {"quic://127.0.0.1:+4433", "127.0.0.1", 4433, "127.0.0.1"},
        {"quic://::1:4433", "::1", 4433, "::1"},
        {"quic://localhost:+4433", nullptr, 4433, "localhost"},
        {"quic://localhost:4433", nullptr, 4433, "localhost"},
    };
    for (const auto& c : cases) {
        auto result = parse_quic_url(c.url);
        // The message after the check is evaluated only when the check fails, so the error text is
        // not read from a result that holds a target.
        ASSERT_TRUE(std::holds_alternative<QuicTarget>(result))
            << c.url << ": " << std::get<std::string>(result);
        const auto& target = std::get<QuicTarget>(result);
        if (c.address)
            EXPECT_EQ(target.address.to_string(), c.address) << c.url;
        else
            EXPECT_TRUE(target.address.is_loopback()) << c.url << " gave " << target.address.to_string();
        EXPECT_EQ(target.port, c.port) << c.url;
        EXPECT_EQ(target.server_name, c.server_name) << c.url;
    }
}

TEST(ParseQuicUrl, ReportsNamesThatDoNotResolve) {
    // .invalid never resolves (RFC 6761); the resolver's own text follows the prefix.
    for (const char* host : {"no-such-host.invalid", ""}) {
        auto result = parse_quic_url(std::string("quic://") + host + ":4433");
        ASSERT_TRUE(std::holds_alternative<std::string>(result)) << host;
        const std::string prefix = std::string("DNS resolution failed for '") + host + "': ";
        const auto& error = std::get<std::string>(result);
        EXPECT_TRUE(error.starts_with(prefix)) << error;
        // The resolver's wording differs between systems, so the test asks only that some text
        // follows the prefix.
        EXPECT_GT(error.size(), prefix.size()) << error;
    }
}

}  // namespace
}  // namespace varediz::feed

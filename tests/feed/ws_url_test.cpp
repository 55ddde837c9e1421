/*
 * Runs parse_ws_url over two tables: URLs that must parse, each with the exact parts expected, and
 * URLs that must give an empty result. Rows are independent, and a failed check prints its URL.
 */
#include <gtest/gtest.h>

#include "feed/endpoints.hpp"

namespace varediz::feed {
namespace {

struct Case {
    const char* url;
    bool secure;
    // Lower-cased, without user info or IPv6 brackets.
    const char* host;
    // 443 for wss and 80 for ws when the URL has no port or nothing after the colon.
    std::uint16_t port;
    // Keeps the brackets that host drops, and omits a default port.
    const char* host_header;
    // Starts with a slash even when only a query follows the host: "?x=1" becomes "/?x=1".
    const char* target;
};

TEST(ParseWsUrl, SplitsWhatTheClientNeeds) {
    const Case cases[] = {
        {"wss://api.example.com/api/ws/scanner?api_key=k", true, "api.example.com", 443, "api.example.com",
         "/api/ws/scanner?api_key=k"},
        {"ws://127.0.0.1:8765/api/ws/scanner", false, "127.0.0.1", 8765, "127.0.0.1:8765", "/api/ws/scanner"},
        {"ws://host", false, "host", 80, "host", "/"},
        {"ws://host?x=1", false, "host", 80, "host", "/?x=1"},
        {"WSS://Host.Example:9/", true, "host.example", 9, "host.example:9", "/"},
        {"ws://[::1]:8080/feed", false, "::1", 8080, "[::1]:8080", "/feed"},
        {"wss://[::1]/", true, "::1", 443, "[::1]", "/"},
        {"ws://host:/x", false, "host", 80, "host", "/x"},
        {"ws://user:pw@host/x", false, "host", 80, "host", "/x"},
        {"ws://host/x#fragment", false, "host", 80, "host", "/x"},
        // Nothing in the URL can break the request line or add a header.
        {"ws://host/a b\r\nX-Evil: 1", false, "host", 80, "host", "/a%20b%0D%0AX-Evil:%201"},
        {"ws://host/\xC3\xA9", false, "host", 80, "host", "/%C3%A9"},
    };
    for (const auto& c : cases) {
        const auto url = parse_ws_url(c.url);
        // Must be fatal, as the checks below dereference the result.
        ASSERT_TRUE(url) << c.url;
        EXPECT_EQ(url->secure, c.secure) << c.url;
        EXPECT_EQ(url->host, c.host) << c.url;
        EXPECT_EQ(url->port, c.port) << c.url;
        EXPECT_EQ(url->host_header, c.host_header) << c.url;
        EXPECT_EQ(url->target, c.target) << c.url;
    }
}

TEST(ParseWsUrl, RejectsWhatCannotBeConnectedTo) {
    // Ports must be digits throughout and fit 16 bits, so "+80", "8o" and 99999 all fail.
    for (const char* url : {"", "host/path", "http://host/", "https://host/", "quic://host:4433", "ws:/host/",
                            "ws://", "ws:///path", "ws://:80/", "ws://host:99999/", "ws://host:+80/",
                            "ws://host:8o/", "ws://[::1/", "ws://[zz]/", "ws://[::1]x/", "ws://ho st/",
                            "ws://h\xC3\xA9st/"})
        EXPECT_FALSE(parse_ws_url(url)) << url;
}

}  // namespace
}  // namespace varediz::feed

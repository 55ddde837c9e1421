// The URL fuzzers' corpora, replayed through their checks, and the fault the WebSocket URL
// fuzzer found.
#include <gtest/gtest.h>

#include <string>

#include "feed/endpoints.hpp"
#include "quic_url_check.hpp"
#include "replay.hpp"
#include "ws_url_check.hpp"

namespace {

using namespace varediz::fuzz;
using varediz::feed::parse_ws_url;

TEST(UrlCorpus, WebSocketUrls) { replay_corpus("ws_url", check_ws_url); }

TEST(UrlCorpus, QuicUrls) { replay_corpus("quic_url", check_quic_url); }

// The address parser takes anything after the zone's first digits, up to a NUL; a URL must
// not carry a line break or a NUL into the Host header that way.
TEST(UrlCorpus, Ipv6ZoneHoldsOnlyAddressCharacters) {
    struct Case {
        std::string url;
        bool parses;
    };
    const Case cases[] = {
        {"ws://[fe80::1%25\r\nX-Injected: 1]/", false},
        {std::string("ws://[fe80::1%25\0\0x]/", 21), false},
        {"ws://[fe80::1%25 x]/", false},
        {"ws://[fe80::1%25eth0]:9000/", true},
        {"ws://[::1]:9000/", true},
    };
    for (const auto& c : cases) {
        const auto url = parse_ws_url(c.url);
        EXPECT_EQ(url.has_value(), c.parses) << c.url;
        if (url) {
            EXPECT_TRUE(ws_url::printable(url->host_header)) << c.url;
        }
    }
}

}  // namespace

// The simulator's QUIC server: the texts it makes up. Its talk with a client is tested from the
// client's side, against this server.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <string>
#include <variant>

#include "model/message.hpp"
#include "sim/market.hpp"
#include "sim/pki.hpp"
#include "sim/quic_server.hpp"

namespace varediz::sim {
namespace {

namespace json = boost::json;

// A size of 0 gives the natural, unpadded text, which is the lower limit: a smaller request does
// not shorten the message. The padded text must still pass the client's own decoder as an update
// with one row, whose vol carries the number i.
TEST(BurstMessage, IsTheNumberedRowPaddedToTheAskedSize) {
    struct Case {
        std::size_t i;
        std::size_t bytes;
    };
    for (const Case c : {Case{1, 0}, Case{42, 200}, Case{12345, 1000}, Case{7, 65536}}) {
        SCOPED_TRACE(std::to_string(c.i) + " padded to " + std::to_string(c.bytes));
        const std::string text = burst_message(c.i, c.bytes);
        const std::string natural = burst_message(c.i, 0);
        EXPECT_EQ(text.size(), std::max(c.bytes, natural.size()));
        const auto decoded = model::decode_message(text);
        ASSERT_TRUE(decoded);
        const auto* update = std::get_if<model::Update>(&*decoded);
        ASSERT_NE(update, nullptr);
        ASSERT_EQ(update->symbols.size(), 1u);
        EXPECT_EQ(update->symbols[0].sym, "SEQ");
        EXPECT_EQ(update->symbols[0].vol, static_cast<std::int64_t>(c.i));
    }
}

// The object is 22 bytes long and an empty pad member adds 9, so padding by member starts at 31. A
// size of 30 is reached with 8 spaces, which JSON allows between tokens, and 4096 leaves 4065
// characters for the pad value.
TEST(PaddedJsonObject, KeepsTheMembersAndReachesTheSizeExactly) {
    const std::string object = R"({"type":"ping","ts":5})";
    struct Case {
        std::size_t size;
        std::size_t expected;
        bool pad_member;
    };
    const Case cases[] = {
        {object.size() + 9, object.size() + 9, true},   // the smallest pad member: ,"pad":""
        {object.size() + 8, object.size() + 8, false},  // one byte short of it: spaces
        {object.size() + 1, object.size() + 1, false},
        {object.size(), object.size(), false},
        {3, object.size(), false},  // never cut
        {4096, 4096, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        const std::string text = padded_json_object(object, c.size);
        EXPECT_EQ(text.size(), c.expected);
        const json::object parsed = json::parse(text).as_object();
        EXPECT_EQ(parsed.at("type"), "ping");
        EXPECT_EQ(parsed.at("ts"), 5);
        EXPECT_EQ(parsed.contains("pad"), c.pad_member);
    }
}

TEST(QuicServer, RefusesToStartWithoutAUsableCertificate) {
    const auto pki = make_test_pki({"127.0.0.1"});
    struct Case {
        const char* what;
        std::string cert;
        std::string key;
    };
    // Each call to make_test_pki makes a new key, so the last case pairs a well-formed certificate
    // with a well-formed key that does not belong to it. The constructor itself must throw, before
    // there is a server to stop.
    const Case cases[] = {
        {"nothing", "", ""},
        {"no key", pki.cert_pem, ""},
        {"not PEM", "certificate", "key"},
        {"the key of another certificate", pki.cert_pem, make_test_pki({"127.0.0.1"}).key_pem},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QuicServerConfig config;
        config.tls_cert_pem = c.cert;
        config.tls_key_pem = c.key;
        EXPECT_ANY_THROW(QuicServer{config});
    }
    // The matching pair in an otherwise equal config must start, which shows that the refusals
    // above come from the certificate and key alone.
    QuicServerConfig config;
    config.tls_cert_pem = pki.cert_pem;
    config.tls_key_pem = pki.key_pem;
    QuicServer server(config);
    EXPECT_NE(server.port(), 0);
    server.stop();
    server.stop();  // and again from the destructor
}

}  // namespace
}  // namespace varediz::sim

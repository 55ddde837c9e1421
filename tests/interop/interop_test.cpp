// The QUIC feed client against the quic-go feed peer, in-process, over IPv4 and IPv6.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/json/parse.hpp>

#include <charconv>
#include <mutex>
#include <optional>
#include <thread>

#include "feed/feed.hpp"
#include "feed_peer.hpp"
#include "model/message.hpp"
#include "sim/pki.hpp"
#include "sim/quic_server.hpp"

namespace varediz::feed {
namespace {

using namespace std::chrono_literals;
using interop::FeedPeer;

constexpr auto kLimit = 20s;
constexpr auto kReconnectDelay = 300ms;

template <class Condition>
bool eventually(Condition condition) {
    for (const auto end = std::chrono::steady_clock::now() + kLimit; !condition(); std::this_thread::sleep_for(2ms))
        if (std::chrono::steady_clock::now() > end) return false;
    return true;
}

// The feed client on a runtime of two workers, as the program runs it, handing each text to
// a recorder that also notes whether the store showed the feed as connected at that moment.
class Client {
public:
    struct Received {
        std::string text;
        bool connected;
    };

    Client(const FeedPeer& peer, std::string_view host, std::string api_key) : store_(model::make_store(50)) {
        QuicOptions options;
        options.trust = {.system_roots = false, .ca_pem = peer.ca_pem()};
        options.reconnect_delay = kReconnectDelay;
        options.on_message = [this](std::string_view text) { record(text); };
        options.on_attempt_end = [this](std::string_view error) {
            std::lock_guard guard(mutex_);
            attempt_ends_.emplace_back(error);
        };
        const std::string url = "quic://" + std::string(host) + ":" + std::to_string(peer.port());
        boost::asio::co_spawn(pool_, run_quic_feed(url, std::move(api_key), store_, std::move(options)),
                              boost::asio::detached);
    }
    ~Client() {
        pool_.stop();
        pool_.join();
    }

    bool connected() const {
        std::lock_guard guard(store_->mutex);
        return store_->state.connected;
    }
    std::vector<Received> received() const {
        std::lock_guard guard(mutex_);
        return received_;
    }
    std::size_t count() const { return received().size(); }
    // The texts the ended connection attempts ended with.
    std::vector<std::string> attempt_ends() const {
        std::lock_guard guard(mutex_);
        return attempt_ends_;
    }

private:
    void record(std::string_view text) {
        const bool now_connected = connected();
        std::lock_guard guard(mutex_);
        received_.push_back({std::string(text), now_connected});
    }

    model::StoreHandle store_;
    mutable std::mutex mutex_;
    std::vector<Received> received_;
    std::vector<std::string> attempt_ends_;
    boost::asio::thread_pool pool_{2};  // last, so it stops before what the task uses goes
};

// A received text in a few words: "snapshot c1", "update c1 #7" (the peer's numbered row),
// "empty", or "other: " and its beginning. Decoding it also checks the peer sends valid messages.
std::string label(std::string_view text) {
    if (text.empty()) return "empty";
    int conn = 0;
    if (const auto at = text.find("\"conn\":"); at != std::string_view::npos)
        std::from_chars(text.data() + at + 7, text.data() + text.size(), conn);
    const auto message = model::decode_message(text);
    if (const auto* snapshot = message ? std::get_if<model::Snapshot>(&*message) : nullptr;
        snapshot && snapshot->symbols.size() == 3)
        return "snapshot c" + std::to_string(conn);
    if (const auto* update = message ? std::get_if<model::Update>(&*message) : nullptr;
        update && update->symbols.size() == 1 && update->symbols[0].sym == "SEQ")
        return "update c" + std::to_string(conn) + " #" + std::to_string(update->symbols[0].vol);
    return "other: " + std::string(text.substr(0, 80));
}

std::vector<std::string> labels(const std::vector<Client::Received>& received) {
    std::vector<std::string> out;
    for (const auto& r : received) out.push_back(label(r.text));
    return out;
}

// The snapshot, then updates numbered `first` to `last`, of connection `conn`.
std::vector<std::string> feed_of(int conn, std::int64_t first, std::int64_t last) {
    std::vector<std::string> out = {"snapshot c" + std::to_string(conn)};
    for (auto seq = first; seq <= last; ++seq) out.push_back("update c" + std::to_string(conn) + " #" + std::to_string(seq));
    return out;
}

// The key each authentication line carried, for lines that are {"action":"auth","api_key":...}
// as one JSON object with those two members in that order; nullopt for any other line.
std::vector<std::optional<std::string>> keys_sent(const FeedPeer& peer) {
    std::vector<std::optional<std::string>> keys;
    for (const auto& line : peer.auth_lines()) {
        boost::system::error_code error;
        const auto value = boost::json::parse(line, error);
        const auto* object = error ? nullptr : value.if_object();
        const auto* key = object ? object->if_contains("api_key") : nullptr;
        if (object && object->size() == 2 && line.starts_with(R"({"action":"auth","api_key":")") && key &&
            key->is_string())
            keys.emplace_back(key->get_string());
        else
            keys.emplace_back(std::nullopt);
    }
    return keys;
}

// Events in which the peer saw the client misbehave, or failed to send.
std::vector<std::string> complaints(const FeedPeer& peer) {
    std::vector<std::string> out;
    for (const auto& e : peer.events())
        if (e.starts_with("auth-fin") || e.starts_with("auth-extra") || e.starts_with("error")) out.push_back(e);
    return out;
}

// How often the peer found the client's stream limit reached while sending connection `conn`'s
// feed; nullopt before it has sent it all.
std::optional<int> credit_waits(const FeedPeer& peer, int conn) {
    const std::string done = "sent " + std::to_string(conn) + ", waiting ";
    for (const auto& e : peer.events()) {
        int waits = 0;
        if (e.starts_with(done) && std::from_chars(e.data() + done.size(), e.data() + e.size(), waits).ec == std::errc{})
            return waits;
    }
    return std::nullopt;
}

struct Family {
    const char* name;
    const char* listen;  // for the peer
    const char* host;    // in a URL or host:port
    const char* bare;    // for our simulator
};

void PrintTo(const Family& family, std::ostream* out) { *out << family.name; }

class QuicInterop : public testing::TestWithParam<Family> {};

TEST_P(QuicInterop, HandsOnEveryMessageInOrderThroughAnAwkwardFeed) {
    // Updates 1-20; 21-170 written at once, past the client's limit of 100 streams;
    // 171-175 on streams written last to first; 176-178 of the largest size, beyond one
    // stream's window and together beyond the connection's; 179 written in four pieces; a
    // stream reset half way; an empty message; 180.
    FeedPeer peer({"-listen", GetParam().listen, "-mode", "awkward", "-count", "20", "-burst", "150", "-reversed", "5",
                   "-large", "3"});
    const std::string key = "k\"\\ \xC3\xA9";
    Client client(peer, GetParam().host, key);

    auto expected = feed_of(1, 1, 179);
    expected.push_back("empty");
    expected.push_back("update c1 #180");
    ASSERT_TRUE(eventually([&] { return client.count() >= expected.size(); }))
        << client.count() << " texts; attempts ended with " << testing::PrintToString(client.attempt_ends())
        << "; the peer said " << testing::PrintToString(peer.events()) << "; received "
        << testing::PrintToString(labels(client.received()));
    const auto received = client.received();
    EXPECT_EQ(labels(received), expected);
    for (std::size_t seq = 176; seq <= 178 && seq < received.size(); ++seq)
        EXPECT_EQ(received[seq].text.size(), 2'000'000u) << seq;
    // The burst really went past the limit: the peer had to wait for the client's credit.
    EXPECT_TRUE(eventually([&] { return credit_waits(peer, 1).has_value(); }));
    EXPECT_GT(credit_waits(peer, 1).value_or(0), 0) << testing::PrintToString(peer.events());
    for (std::size_t i = 0; i < received.size(); ++i) EXPECT_TRUE(received[i].connected) << "text " << i;
    EXPECT_TRUE(client.connected());
    EXPECT_EQ(client.attempt_ends(), std::vector<std::string>{});
    EXPECT_EQ(keys_sent(peer), std::vector<std::optional<std::string>>{key});
    EXPECT_EQ(complaints(peer), std::vector<std::string>{});
}

TEST_P(QuicInterop, ReconnectsAfterThePeerClosesTheConnection) {
    FeedPeer peer({"-listen", GetParam().listen, "-count", "3"});
    Client client(peer, GetParam().host, "key-1");
    ASSERT_TRUE(eventually([&] { return client.count() == 4 && client.connected(); }));

    EXPECT_EQ(client.attempt_ends(), std::vector<std::string>{});
    peer.close_connection();
    EXPECT_TRUE(eventually([&] { return !client.connected(); }));
    ASSERT_TRUE(eventually([&] { return !client.attempt_ends().empty(); }));
    const auto ends = client.attempt_ends();
    ASSERT_EQ(ends.size(), 1u);
    EXPECT_TRUE(ends[0].starts_with("QUIC uni stream error: ")) << ends[0];
    ASSERT_TRUE(eventually([&] { return client.count() == 8 && client.connected(); }))
        << testing::PrintToString(labels(client.received()));
    auto expected = feed_of(1, 1, 3);
    for (auto& l : feed_of(2, 1, 3)) expected.push_back(l);
    EXPECT_EQ(labels(client.received()), expected);
    EXPECT_EQ(keys_sent(peer), std::vector<std::optional<std::string>>(2, "key-1"));
    EXPECT_EQ(complaints(peer), std::vector<std::string>{});
}

TEST_P(QuicInterop, ConnectedFromTheReplyOnAndTheKeyArrivesIntact) {
    const std::string keys[] = {"", "k1", "a\"b\\c{}", "\xC3\xA9\xE2\x9C\x93 spaced", "tab\tand\x01"};
    for (const auto& key : keys) {
        // No message at all, so only the reply can have made the client connected.
        FeedPeer peer({"-listen", GetParam().listen, "-mode", "silent"});
        Client client(peer, GetParam().host, key);
        EXPECT_TRUE(eventually([&] { return client.connected(); })) << key;
        EXPECT_EQ(keys_sent(peer), std::vector<std::optional<std::string>>{key});
    }
}

// Our simulator's QUIC server, read by the peer as a client: its framing judged by another stack.
class SimulatorInterop : public testing::TestWithParam<Family> {};

struct SimulatorCase {
    const char* what;
    sim::QuicBurst burst;  // numbered updates, which the peer checks come in order
    std::chrono::milliseconds interval;  // between updates, pings and (four times as long) afterhours; 0: none
    long count;            // messages to read
    const char* kinds;     // the kinds among them
};

TEST_P(SimulatorInterop, AnotherStackReadsEveryMessageFramedExactlyAndInOrder) {
    const SimulatorCase cases[] = {
        // More streams at once than the peer allows open (100), so the server must wait for credit.
        {"a burst past the stream limit", {.count = 150, .bytes = 300}, 5ms, 300, "afterhours ping snapshot update"},
        // Beyond the peer's first stream and connection windows, so the server must wait for those.
        {"messages of the largest size", {.count = 4, .bytes = 2'000'000}, 0ms, 5, "snapshot update"},
    };
    const auto pki = sim::make_test_pki({"127.0.0.1", "::1", "localhost"});
    for (const auto& c : cases) {
        sim::QuicServerConfig config;
        config.host = GetParam().bare;
        config.tls_cert_pem = pki.cert_pem;
        config.tls_key_pem = pki.key_pem;
        config.timing.update_interval = c.interval;
        config.timing.ping_interval = c.interval;
        config.timing.afterhours_interval = 4 * c.interval;
        config.burst = c.burst;
        sim::QuicServer server(config);

        const auto reading = interop::read_feed_with_peer(
            std::string(GetParam().host) + ":" + std::to_string(server.port()), pki.ca_pem, "key-1", c.count);
        EXPECT_EQ(reading.exit_status, 0) << c.what << ": " << reading.output;
        EXPECT_EQ(reading.output, "read " + std::to_string(c.count) + " messages: " + c.kinds + "\n") << c.what;
        EXPECT_EQ(server.auth_lines(), std::vector<std::string>{R"({"action":"auth","api_key":"key-1"})"}) << c.what;
    }
}

const auto kFamilies = testing::Values(Family{"IPv4", "127.0.0.1:0", "127.0.0.1", "127.0.0.1"},
                                       Family{"IPv6", "[::1]:0", "[::1]", "::1"});
const auto kFamilyName = [](const auto& instance) { return std::string(instance.param.name); };
INSTANTIATE_TEST_SUITE_P(Loopback, QuicInterop, kFamilies, kFamilyName);
INSTANTIATE_TEST_SUITE_P(Loopback, SimulatorInterop, kFamilies, kFamilyName);

}  // namespace
}  // namespace varediz::feed

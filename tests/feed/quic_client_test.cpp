// The QUIC feed client against the simulator's QUIC server, in-process, on loopback ports.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/udp.h>
#include <sys/socket.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/json/parse.hpp>

#include <ngtcp2/ngtcp2.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "feed/endpoints.hpp"
#include "feed/feed.hpp"
#include "feed_runtime.hpp"
#include "model/message.hpp"
#include "sim/market.hpp"
#include "sim/quic_server.hpp"
#include "sim/pki.hpp"

namespace varediz::feed {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

using fixtures::within;

const sim::TestPki& loopback_pki() {
    static const auto pki = sim::make_test_pki({"127.0.0.1", "::1", "localhost"});
    return pki;
}

// What the client did, as seen from its two callbacks, with `connected` read at each call.
class Observer {
public:
    explicit Observer(model::StoreHandle store) : store_(std::move(store)) {}

    QuicOptions options(const std::string& ca_pem = loopback_pki().ca_pem) {
        QuicOptions options;
        options.trust = {false, ca_pem};
        options.reconnect_delay = 50ms;
        options.on_message = [this](std::string_view text) {
            const bool up = connected();
            model::handle_message(store_, text);
            std::lock_guard guard(mutex_);
            texts_.emplace_back(text);
            offline_messages_ += !up;
        };
        options.on_attempt_end = [this](std::string_view error) {
            const bool up = connected();
            std::lock_guard guard(mutex_);
            errors_.emplace_back(error);
            connected_at_end_ += up;
        };
        return options;
    }

    bool connected() const {
        std::lock_guard guard(store_->mutex);
        return store_->state.connected;
    }
    std::vector<std::string> texts() const {
        std::lock_guard guard(mutex_);
        return texts_;
    }
    std::vector<std::string> errors() const {
        std::lock_guard guard(mutex_);
        return errors_;
    }
    // Messages handed on while `connected` was false, and attempts that ended with it true.
    std::size_t misreported() const {
        std::lock_guard guard(mutex_);
        return offline_messages_ + connected_at_end_;
    }
    std::int64_t seq_volume() const {
        std::lock_guard guard(store_->mutex);
        const auto* row = store_->state.rows.find("SEQ");
        return row ? row->vol : -1;
    }

private:
    model::StoreHandle store_;
    mutable std::mutex mutex_;
    std::vector<std::string> texts_;
    std::vector<std::string> errors_;
    std::size_t offline_messages_ = 0;
    std::size_t connected_at_end_ = 0;
};

// The feed task on its own runtime of two workers, as the program runs it.
class Client : public fixtures::FeedRuntime {
public:
    Client(std::string url, std::string key, QuicOptions options, model::StoreHandle store)
        : FeedRuntime(run_quic_feed(std::move(url), std::move(key), std::move(store), std::move(options))) {}
};

// A server with the snapshot of a small market and nothing else unless asked.
sim::QuicServerConfig quiet_server(const sim::TestPki& pki = loopback_pki()) {
    sim::QuicServerConfig config;
    config.tls_cert_pem = pki.cert_pem;
    config.tls_key_pem = pki.key_pem;
    config.market.symbols = 40;
    config.timing.update_interval = 0ms;
    config.timing.afterhours_interval = 0ms;
    config.timing.ping_interval = 0ms;
    return config;
}

// The snapshot, what the faults add, then one burst message ("SEQ" with "vol" 1).
sim::QuicServerConfig faulty_server(const sim::QuicFaults& faults) {
    auto config = quiet_server();
    config.faults = faults;
    config.burst = {1, 0};
    return config;
}

std::string snapshot_of(const sim::QuicServerConfig& config) { return sim::Market(config.market).snapshot(); }

std::string url_of(const sim::QuicServer& server, const std::string& host = "127.0.0.1") {
    return "quic://" + host + ":" + std::to_string(server.port());
}

// How the client is pointed at the server.
struct Setup {
    std::string key = "k";
    std::string host = "127.0.0.1";
    std::string ca_pem = loopback_pki().ca_pem;
    std::chrono::milliseconds idle_timeout = 3s;
    bool system_roots = false;
};

// One client against one server, with what it observed.
struct Session {
    explicit Session(sim::QuicServerConfig config, const Setup& setup = {})
        : server(std::move(config)),
          observer(store),
          client(url_of(server, setup.host), setup.key, options(setup), store) {}

    QuicOptions options(const Setup& setup) {
        auto options = observer.options(setup.ca_pem);
        options.idle_timeout = setup.idle_timeout;
        options.trust.system_roots = setup.system_roots;
        return options;
    }

    model::StoreHandle store = model::make_store(50);
    sim::QuicServer server;
    Observer observer;
    Client client;
};

TEST(QuicClient, AcceptsARepliedOkAndHandsOnTheFeed) {
    struct Case {
        const char* name;
        sim::QuicFaults faults;
    };
    const Case cases[] = {
        {"plain reply", {}},
        {"reply ended by CR LF", {.reply_crlf = true}},
        {"reply of 4096 bytes", {.reply_size = 4096}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto config = faulty_server(c.faults);
        Session run(config);
        ASSERT_TRUE(within(10s, [&] { return run.observer.texts().size() == 2; }))
            << testing::PrintToString(run.observer.errors());
        EXPECT_EQ(run.observer.texts()[0], snapshot_of(config));
        EXPECT_EQ(run.observer.seq_volume(), 1);
        EXPECT_TRUE(run.observer.connected());
        EXPECT_TRUE(run.observer.errors().empty());
        EXPECT_EQ(run.server.auth_lines().size(), 1u);
        EXPECT_EQ(run.observer.misreported(), 0u);
    }
}

// The client's UDP socket, connected to the server of `run`.
std::optional<int> client_socket(const Session& run) {
    for (int candidate = 0; candidate < 4096; ++candidate) {
        sockaddr_in peer{};
        socklen_t len = sizeof peer;
        int type = 0;
        socklen_t type_len = sizeof type;
        if (getpeername(candidate, reinterpret_cast<sockaddr*>(&peer), &len) != 0 || peer.sin_family != AF_INET ||
            ntohs(peer.sin_port) != run.server.port())
            continue;
        if (getsockopt(candidate, SOL_SOCKET, SO_TYPE, &type, &type_len) == 0 && type == SOCK_DGRAM) return candidate;
    }
    return std::nullopt;
}

// A burst of datagrams (a snapshot of a few MB) waits in the socket while the strand is busy:
// its receive buffer is as large as the system allows up to 4 MiB, not the small default.
TEST(QuicClient, ReceivesThroughABufferRoomyEnoughForABurst) {
    Session run(quiet_server());
    ASSERT_TRUE(within(10s, [&] { return run.observer.connected(); }));
    const auto fd = client_socket(run);
    ASSERT_TRUE(fd);
    long allowed = 0;
    std::ifstream("/proc/sys/net/core/rmem_max") >> allowed;
    ASSERT_GT(allowed, 0);
    int size = 0;
    socklen_t size_len = sizeof size;
    ASSERT_EQ(getsockopt(*fd, SOL_SOCKET, SO_RCVBUF, &size, &size_len), 0);
    // Linux reports twice what was set, for its own bookkeeping.
    EXPECT_GE(size, 2 * std::min<long>(allowed, 4 << 20));
}

// A server's run of datagrams sent in one call (GSO) reaches the client as one read (GRO),
// which the client must cut into the datagrams the kernel says; every message of a flood
// arriving whole shows that it does.
TEST(QuicClient, TakesRunsOfDatagramsInOneRead) {
    auto config = faulty_server({.flood_bytes = 100'000});
    config.burst = {};
    Session run(config);
    ASSERT_TRUE(within(20s, [&] { return run.observer.texts().size() >= 40; }))
        << testing::PrintToString(run.observer.errors());
    const auto fd = client_socket(run);
    ASSERT_TRUE(fd);
    int gro = 0;
    socklen_t gro_len = sizeof gro;
    ASSERT_EQ(getsockopt(*fd, IPPROTO_UDP, UDP_GRO, &gro, &gro_len), 0);
    EXPECT_EQ(gro, 1);
    // The flood went in runs: far fewer calls than datagrams.
    EXPECT_GT(run.server.datagrams_sent(), 8 * run.server.sends());
    // Each message whole and in its place: the i-th after the snapshot is the i-th of the flood.
    const auto texts = run.observer.texts();
    for (std::size_t i = 1; i < texts.size(); ++i) {
        const auto row = boost::json::parse(texts[i]).at("symbols").at(0);
        ASSERT_EQ(row.at("vol").as_int64(), static_cast<std::int64_t>(i));
        ASSERT_EQ(texts[i].size(), 100'000u);
    }
    EXPECT_TRUE(run.observer.errors().empty());
}

TEST(QuicClient, EndsTheAttemptOnARefusedOrUnreadableReply) {
    struct Case {
        const char* name;
        sim::QuicFaults faults;
        std::string error;  // the start of the text each attempt ends with
    };
    const Case cases[] = {
        {"refused key", {.reject_key = true}, "QUIC auth failed: {\"status\":\"error\"}"},
        {"reply of 4097 bytes", {.reply_size = 4097}, "Response too large"},
        {"stream finished before a line feed", {.reply_without_line_feed = true}, "read_line failed: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Session run(faulty_server(c.faults));
        ASSERT_TRUE(within(10s, [&] { return run.observer.errors().size() >= 3; }));
        EXPECT_FALSE(run.observer.connected());
        for (const auto& error : run.observer.errors()) EXPECT_TRUE(error.starts_with(c.error)) << error;
        if (c.error.starts_with("QUIC auth")) {
            EXPECT_EQ(run.observer.errors()[0], c.error);
        }
        EXPECT_TRUE(run.observer.texts().empty());
        EXPECT_GE(run.server.auth_lines().size(), 3u);
        EXPECT_EQ(run.observer.misreported(), 0u);
    }
}

TEST(QuicClient, SendsTheKeySoTheServerReadsItBack) {
    for (const std::string key : {"", "plain-Key_123", "with \"quote\" and \\ back\\slash"}) {
        SCOPED_TRACE(key);
        Session run(quiet_server(), {.key = key});
        ASSERT_TRUE(within(10s, [&] { return !run.server.auth_lines().empty(); }));
        const std::string line = run.server.auth_lines().front();
        if (key.find('"') == std::string::npos) {
            EXPECT_EQ(line, R"({"action":"auth","api_key":")" + key + R"("})");
        }
        const auto json = boost::json::parse(line).as_object();
        EXPECT_EQ(json.at("action").as_string(), "auth");
        EXPECT_EQ(std::string_view(json.at("api_key").as_string()), key);
    }
}

TEST(QuicClient, DropsABadStreamAndAppliesTheNextMessage) {
    struct Case {
        const char* name;
        sim::QuicFaults faults;
        std::vector<std::string> handed_on;  // between the snapshot and the message after
    };
    const std::string ping = sim::Market(quiet_server().market).ping();
    const Case cases[] = {
        {"announcing 2,000,001 bytes", {.oversize_stream = true}, {}},
        {"announcing 0 bytes", {.empty_stream = true}, {""}},
        {"ending short", {.short_stream = true}, {}},
        {"carrying two messages", {.doubled_stream = true}, {ping}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto config = faulty_server(c.faults);
        Session run(config);
        ASSERT_TRUE(within(10s, [&] { return run.observer.seq_volume() == 1; }));
        std::vector<std::string> expected = {snapshot_of(config)};
        expected.insert(expected.end(), c.handed_on.begin(), c.handed_on.end());
        expected.push_back(sim::burst_message(1, 0));
        EXPECT_EQ(run.observer.texts(), expected);
        EXPECT_TRUE(run.observer.connected());
        EXPECT_TRUE(run.observer.errors().empty());
        EXPECT_EQ(run.server.auth_lines().size(), 1u);
    }
}

TEST(QuicClient, ReconnectsAfterTheServerClosesAndReportsConnectedAtEachStep) {
    auto config = quiet_server();
    config.burst = {2, 0};
    config.faults.close_after = 3;  // the snapshot and two messages
    Session run(config);
    ASSERT_TRUE(within(10s, [&] { return run.observer.errors().size() >= 2; }));
    for (const auto& error : run.observer.errors()) EXPECT_TRUE(error.starts_with("QUIC uni stream error: ")) << error;
    // Every attempt saw the whole feed before the close, and said so while connected only.
    EXPECT_GE(run.server.auth_lines().size(), 2u);
    const auto texts = run.observer.texts();
    ASSERT_GE(texts.size(), 6u);
    EXPECT_EQ(texts[3], snapshot_of(config));
    EXPECT_EQ(texts[5], sim::burst_message(2, 0));
    EXPECT_EQ(run.observer.misreported(), 0u);
    run.server.stop();
    EXPECT_TRUE(within(10s, [&] { return !run.observer.connected(); }));
}

// A server that shuts down in order says so; the client shows it at once, not at its idle time-out.
TEST(QuicClient, SeesAServerShuttingDownAtOnce) {
    Session run(quiet_server(), {.idle_timeout = 30s});
    ASSERT_TRUE(within(10s, [&] { return run.observer.connected() && !run.observer.texts().empty(); }));
    run.server.shut_down();
    ASSERT_TRUE(within(2s, [&] { return !run.observer.connected() && !run.observer.errors().empty(); }));
    EXPECT_TRUE(run.observer.errors()[0].starts_with("QUIC uni stream error: ")) << run.observer.errors()[0];
}

// A message the client turns down for its size still counts towards the server's close.
TEST(QuicClient, ServerClosesAfterMessagesTheClientTurnedDown) {
    auto config = quiet_server();
    config.market.symbols = 20'000;
    ASSERT_GT(snapshot_of(config).size(), 2'000'000u);
    config.burst = {1, 0};
    config.faults.close_after = 2;  // the snapshot, dropped unread, and the burst message
    Session run(config);
    ASSERT_TRUE(within(20s, [&] { return run.observer.errors().size() >= 2; }));
    // The server's close, not the client's idle time-out on a server still waiting.
    for (const auto& error : run.observer.errors())
        EXPECT_EQ(error, "QUIC uni stream error: connection closed by the server (error 1)");
    EXPECT_FALSE(run.observer.texts().empty());
    for (const auto& text : run.observer.texts()) EXPECT_EQ(text, sim::burst_message(1, 0));
}

TEST(QuicClient, NeverConnectsWhenTheCertificateDoesNotVerify) {
    const auto other_ca = sim::make_test_pki({"127.0.0.1", "localhost"});
    const auto other_names = sim::make_test_pki({"feed.example", "10.9.8.7"});
    struct Case {
        const char* name;
        const sim::TestPki& server_pki;
        std::string host;
        std::string ca_pem;
    };
    const Case cases[] = {
        {"chain from another authority", loopback_pki(), "127.0.0.1", other_ca.ca_pem},
        {"address not in the certificate", other_names, "127.0.0.1", other_names.ca_pem},
        {"name not in the certificate", other_names, "localhost", other_names.ca_pem},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto config = quiet_server(c.server_pki);
        // Served where the client's lookup of the name leads.
        const auto target = parse_quic_url("quic://" + c.host + ":1");
        ASSERT_TRUE(std::holds_alternative<QuicTarget>(target));
        config.host = std::get<QuicTarget>(target).address.to_string();
        Session run(config, {.host = c.host, .ca_pem = c.ca_pem});
        ASSERT_TRUE(within(10s, [&] { return run.observer.errors().size() >= 2; }));
        for (const auto& error : run.observer.errors()) EXPECT_TRUE(error.starts_with("TLS handshake failed")) << error;
        EXPECT_TRUE(run.server.auth_lines().empty());
        EXPECT_TRUE(run.observer.texts().empty());
        EXPECT_FALSE(run.observer.connected());
    }
}

// SSL_CERT_FILE names the bundle that stands in for the system's roots, as it does for wss.
TEST(QuicClient, TakesTheSystemRootsFromSslCertFileWhenSet) {
    const auto other = sim::make_test_pki({"127.0.0.1"});
    struct Case {
        const char* name;
        std::string bundle;
        bool connects;
    };
    const Case cases[] = {
        {"bundle holding the server's authority", loopback_pki().ca_pem, true},
        {"bundle holding another authority", other.ca_pem, false},
    };
    const std::string path = testing::TempDir() + "quic_client_roots.pem";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::ofstream(path) << c.bundle;
        ASSERT_EQ(::setenv("SSL_CERT_FILE", path.c_str(), 1), 0);
        {
            Session run(quiet_server(), {.ca_pem = "", .system_roots = true});
            if (c.connects) {
                EXPECT_TRUE(within(10s, [&] { return run.observer.texts().size() == 1; }));
                EXPECT_TRUE(run.observer.connected());
            } else {
                ASSERT_TRUE(within(10s, [&] { return run.observer.errors().size() >= 2; }));
                EXPECT_TRUE(run.observer.errors()[0].starts_with("TLS handshake failed")) << run.observer.errors()[0];
                EXPECT_TRUE(run.observer.texts().empty());
            }
        }
        ::unsetenv("SSL_CERT_FILE");
    }
    std::remove(path.c_str());
}

// Sets an environment variable, or unsets it, for one scope.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::optional<std::string>& value) : name_(name) {
        if (value)
            ::setenv(name, value->c_str(), 1);
        else
            ::unsetenv(name);
    }
    ~ScopedEnv() { ::unsetenv(name_); }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* name_;
};

// SSL_CERT_DIR names directories that stand in for the system's, as OpenSSL reads it for wss;
// with SSL_CERT_FILE also set, the system's roots are left out.
TEST(QuicClient, TakesRootsFromSslCertDirAsOpenSslDoes) {
    const auto other = sim::make_test_pki({"127.0.0.1"});
    const std::string base = testing::TempDir() + "quic_client_cert_dirs/";
    const std::string server_dir = base + "server";
    const std::string other_dir = base + "other";
    std::filesystem::create_directories(server_dir);
    std::filesystem::create_directories(other_dir);
    std::ofstream(server_dir + "/roots.pem") << loopback_pki().ca_pem;
    std::ofstream(other_dir + "/roots.pem") << other.ca_pem;
    const std::string other_file = base + "other.pem";
    std::ofstream(other_file) << other.ca_pem;
    const std::string server_file = base + "server.pem";
    std::ofstream(server_file) << loopback_pki().ca_pem;
    struct Case {
        const char* name;
        std::optional<std::string> file;
        std::string dirs;
        bool connects;
    };
    const Case cases[] = {
        {"the server's authority in the second directory", std::nullopt, base + "missing:" + server_dir, true},
        {"the server's authority in the file, another in the directory", server_file, other_dir, true},
        {"another authority in both", other_file, other_dir, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ScopedEnv file("SSL_CERT_FILE", c.file);
        const ScopedEnv dirs("SSL_CERT_DIR", c.dirs);
        Session run(quiet_server(), {.ca_pem = "", .system_roots = true});
        if (c.connects) {
            EXPECT_TRUE(within(10s, [&] { return run.observer.texts().size() == 1; }))
                << testing::PrintToString(run.observer.errors());
            EXPECT_TRUE(run.observer.connected());
        } else {
            ASSERT_TRUE(within(10s, [&] { return run.observer.errors().size() >= 2; }));
            EXPECT_TRUE(run.observer.errors()[0].starts_with("TLS handshake failed")) << run.observer.errors()[0];
            EXPECT_TRUE(run.observer.texts().empty());
        }
    }
    std::filesystem::remove_all(base);
}

TEST(QuicClient, ConnectsToAnIpv6Address) {
    boost::asio::io_context io;
    boost::asio::ip::udp::socket probe(io);
    boost::system::error_code ec;
    probe.open(boost::asio::ip::udp::v6(), ec);
    if (!ec) probe.bind({boost::asio::ip::address_v6::loopback(), 0}, ec);
    ASSERT_FALSE(ec) << "this test needs the IPv6 loopback address ::1, which is not usable here: " << ec.message();

    auto config = quiet_server();
    config.host = "::1";
    Session run(config, {.host = "[::1]"});
    ASSERT_TRUE(within(10s, [&] { return run.observer.texts().size() == 1; }));
    EXPECT_EQ(run.observer.texts()[0], snapshot_of(config));
    EXPECT_TRUE(run.observer.connected());
}

TEST(QuicClient, GivesUpOnASilentServerAtTheIdleTimeout) {
    auto config = quiet_server();
    config.faults.never_answer = true;
    Session run(config, {.idle_timeout = 300ms});
    ASSERT_TRUE(within(10s, [&] { return run.observer.errors().size() >= 2; }));
    for (const auto& error : run.observer.errors())
        EXPECT_TRUE(error == "idle time-out" || error == "handshake time-out") << error;
    EXPECT_FALSE(run.observer.connected());
}

// A minute of feed far beyond the first stream and data limits: a burst of 20,000 streams
// (20 MB) and then updates every 10 ms. Unless the client keeps giving stream-count, stream
// and connection credit back, the feed stalls and the short idle time-out ends the attempt.
TEST(QuicClient, KeepsUpForAMinuteFarBeyondTheInitialLimits) {
    constexpr std::size_t kCount = 20'000;
    auto config = quiet_server();
    config.burst = {kCount, 1000};
    config.timing.update_interval = 10ms;
    config.timing.update_size = 20;
    model::StoreHandle store = model::make_store(50);
    Observer observer(store);
    auto options = observer.options();
    options.idle_timeout = 2s;
    std::mutex mutex;
    std::vector<std::int64_t> sequence;  // "vol" of "SEQ" after each burst message
    std::size_t updates = 0;
    options.on_message = [&](std::string_view text) {
        model::handle_message(store, text);
        const bool burst = text.find(R"("sym":"SEQ")") != std::string_view::npos;
        const auto volume = observer.seq_volume();
        std::lock_guard guard(mutex);
        if (burst) sequence.push_back(volume);
        updates += !burst;
    };
    const auto counts = [&] {
        std::lock_guard guard(mutex);
        return std::pair(sequence.size(), updates);
    };

    const auto start = Clock::now();
    sim::QuicServer server(config);
    Client client(url_of(server), "k", options, store);
    ASSERT_TRUE(within(60s, [&] { return counts().first == kCount; })) << counts().first;
    {
        std::lock_guard guard(mutex);
        for (std::size_t i = 0; i < kCount; ++i) ASSERT_EQ(sequence[i], static_cast<std::int64_t>(i + 1));
    }
    // The updates go on flowing to the end of the minute.
    std::this_thread::sleep_until(start + 55s);
    const auto before = counts().second;
    std::this_thread::sleep_until(start + 60s);
    EXPECT_GT(counts().second, before + 100);
    EXPECT_TRUE(observer.errors().empty()) << testing::PrintToString(observer.errors());
    EXPECT_TRUE(observer.connected());
    EXPECT_EQ(server.auth_lines().size(), 1u);
    EXPECT_EQ(observer.misreported(), 0u);
}

// A server may allow no stream of ours at first and one with MAX_STREAMS later: the client
// waits for it within the handshake limit, and gives up at that limit.
TEST(QuicClient, WaitsForTheServersStreamCreditWithinTheHandshakeLimit) {
    struct Case {
        const char* name;
        std::chrono::milliseconds credit_after;
        std::chrono::milliseconds handshake_limit;
        bool connects;
    };
    const Case cases[] = {
        {"credit well within the limit", 300ms, 3s, true},
        {"no credit within the limit", 1h, 500ms, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto config = quiet_server();
        config.faults.late_stream_credit = c.credit_after;
        Session run(config, {.idle_timeout = c.handshake_limit});
        if (c.connects) {
            ASSERT_TRUE(within(10s, [&] { return run.observer.texts().size() == 1; }))
                << testing::PrintToString(run.observer.errors());
            EXPECT_EQ(run.observer.texts()[0], snapshot_of(config));
            EXPECT_TRUE(run.observer.connected());
            EXPECT_TRUE(run.observer.errors().empty()) << testing::PrintToString(run.observer.errors());
        } else {
            ASSERT_TRUE(within(10s, [&] { return run.observer.errors().size() >= 2; }));
            EXPECT_EQ(run.observer.errors()[0],
                      "the server allowed no stream for the authentication within the handshake limit");
            EXPECT_TRUE(run.server.auth_lines().empty());
            EXPECT_FALSE(run.observer.connected());
        }
    }
}

// The handler runs off the connection's strand: while it is still busy with one message, the
// client goes on reading and acknowledging what follows.
TEST(QuicClient, AcknowledgesTheNextMessageWhileTheHandlerIsBusy) {
    auto config = quiet_server();
    config.timing.update_interval = 50ms;  // the first update comes once the snapshot's handler is busy
    config.timing.update_size = 5;
    sim::QuicServer server(config);
    model::StoreHandle store = model::make_store(50);
    Observer observer(store);
    auto options = observer.options();
    std::atomic<int> calls{0};
    std::atomic<bool> acknowledged_meanwhile{false};
    options.on_message = [&](std::string_view) {
        // The snapshot's handler waits until the server sees an update acknowledged too.
        if (calls++ == 0) acknowledged_meanwhile = within(5s, [&] { return server.messages_acknowledged() >= 2; });
    };
    Client client(url_of(server), "k", options, store);
    ASSERT_TRUE(within(15s, [&] { return calls >= 2; }));
    EXPECT_TRUE(acknowledged_meanwhile);
    EXPECT_TRUE(observer.errors().empty()) << testing::PrintToString(observer.errors());
}

// Off the strand, still one at a time: each handler call ends before the next begins, in the
// order of the streams.
TEST(QuicClient, HandsOnMessagesOneAtATimeInStreamOrder) {
    constexpr std::size_t kCount = 2'000;
    auto config = quiet_server();
    config.burst = {kCount, 0};
    model::StoreHandle store = model::make_store(50);
    Observer observer(store);
    auto options = observer.options();
    std::atomic<bool> busy{false};
    std::atomic<bool> overlapped{false};
    std::mutex mutex;
    std::vector<std::int64_t> sequence;  // "vol" of "SEQ" after each burst message
    options.on_message = [&](std::string_view text) {
        if (busy.exchange(true)) overlapped = true;
        model::handle_message(store, text);
        if (text.find(R"("sym":"SEQ")") != std::string_view::npos) {
            std::lock_guard guard(mutex);
            sequence.push_back(observer.seq_volume());
            // Now and then a slow call, which a later one would overtake if it could.
            if (sequence.size() % 100 == 0) std::this_thread::sleep_for(2ms);
        }
        busy = false;
    };
    const auto handed = [&] {
        std::lock_guard guard(mutex);
        return sequence.size();
    };

    sim::QuicServer server(config);
    Client client(url_of(server), "k", options, store);
    ASSERT_TRUE(within(30s, [&] { return handed() == kCount; })) << handed();
    EXPECT_FALSE(overlapped);
    std::lock_guard guard(mutex);
    for (std::size_t i = 0; i < kCount; ++i) ASSERT_EQ(sequence[i], static_cast<std::int64_t>(i + 1));
}

// Messages larger than a stream's first window, and more bytes in all than the connection's
// (100 streams of 1,250,000 bytes): unless stream and connection credit follow what the client
// takes, the feed stalls.
TEST(QuicClient, TakesLargeMessagesBeyondTheFirstStreamAndConnectionWindows) {
    constexpr std::size_t kCount = 70;
    constexpr std::size_t kBytes = 1'900'000;
    auto config = quiet_server();
    config.burst = {kCount, kBytes};
    model::StoreHandle store = model::make_store(50);
    Observer observer(store);
    auto options = observer.options();
    std::mutex mutex;
    std::size_t intact = 0;  // burst messages handed on exactly as sent, in order
    std::size_t others = 0;
    options.on_message = [&](std::string_view text) {
        std::lock_guard guard(mutex);
        if (text.size() != kBytes) {
            ++others;
            return;
        }
        if (text == sim::burst_message(intact + 1, kBytes)) ++intact;
    };
    const auto counts = [&] {
        std::lock_guard guard(mutex);
        return std::pair(intact, others);
    };

    sim::QuicServer server(config);
    Client client(url_of(server), "k", options, store);
    ASSERT_TRUE(within(60s, [&] { return counts().first == kCount; }))
        << counts().first << " " << testing::PrintToString(observer.errors());
    EXPECT_EQ(counts().second, 1u);  // the snapshot
    EXPECT_TRUE(observer.errors().empty()) << testing::PrintToString(observer.errors());
}

// ngtcp2's allocations, counted: how many bytes it holds at any moment.
class CountingAllocator {
public:
    const ngtcp2_mem* mem() const noexcept { return &mem_; }
    std::size_t held() const noexcept { return held_.load(std::memory_order_relaxed); }

private:
    // Each block starts with its size, so that freeing it can take the size off.
    static constexpr std::size_t kHeader = alignof(std::max_align_t);

    static void* allocate(std::size_t size, void* self) {
        auto* block = static_cast<unsigned char*>(std::malloc(kHeader + size));
        if (!block) return nullptr;
        std::memcpy(block, &size, sizeof size);
        static_cast<CountingAllocator*>(self)->held_ += size;
        return block + kHeader;
    }
    static void release(void* ptr, void* self) {
        if (!ptr) return;
        auto* block = static_cast<unsigned char*>(ptr) - kHeader;
        std::size_t size;
        std::memcpy(&size, block, sizeof size);
        static_cast<CountingAllocator*>(self)->held_ -= size;
        std::free(block);
    }
    static void* allocate_zeroed(std::size_t count, std::size_t size, void* self) {
        if (size != 0 && count > SIZE_MAX / size) return nullptr;
        void* ptr = allocate(count * size, self);
        if (ptr) std::memset(ptr, 0, count * size);
        return ptr;
    }
    static void* reallocate(void* ptr, std::size_t size, void* self) {
        if (!ptr) return allocate(size, self);
        std::size_t old;
        std::memcpy(&old, static_cast<unsigned char*>(ptr) - kHeader, sizeof old);
        void* moved = allocate(size, self);
        if (!moved) return nullptr;
        std::memcpy(moved, ptr, std::min(old, size));
        release(ptr, self);
        return moved;
    }

    std::atomic<std::size_t> held_{0};
    const ngtcp2_mem mem_{this, allocate, release, allocate_zeroed, reallocate};
};

// One connection holds what its open streams need, not a trace of every message so far:
// what ngtcp2 holds by the last of 20,000 messages is what it held by the 1,000th.
TEST(QuicClient, HoldsAsMuchAfter20000MessagesAsAfter1000) {
    constexpr std::size_t kCount = 20'000;
    constexpr std::size_t kEarly = 1'000;
    CountingAllocator allocator;
    auto config = quiet_server();
    config.burst = {kCount, 0};
    model::StoreHandle store = model::make_store(50);
    Observer observer(store);
    auto options = observer.options();
    options.allocator = allocator.mem();
    std::mutex mutex;
    std::size_t seen = 0;
    std::size_t early = 0;  // the most held while the first messages came
    std::size_t late = 0;   // and while the last ones did
    options.on_message = [&](std::string_view text) {
        if (text.find(R"("sym":"SEQ")") == std::string_view::npos) return;
        const std::size_t held = allocator.held();
        std::lock_guard guard(mutex);
        ++seen;
        if (seen <= kEarly) early = std::max(early, held);
        if (seen > kCount - kEarly) late = std::max(late, held);
    };
    const auto state = [&] {
        std::lock_guard guard(mutex);
        return std::tuple(seen, early, late);
    };

    sim::QuicServer server(config);
    Client client(url_of(server), "k", options, store);
    ASSERT_TRUE(within(60s, [&] { return std::get<0>(state()) == kCount; })) << std::get<0>(state());
    const auto [count, held_early, held_late] = state();
    // ngtcp2's pools grow in steps of about 14 KB for the first few thousand messages, until
    // they fit the most streams and packets in flight; a leak of a stream's state, about 200
    // bytes a message, would be megabytes by now.
    EXPECT_LT(held_late, held_early + 64 * 1024) << "held " << held_early << " bytes by message " << kEarly
                                                 << " and " << held_late << " by message " << count;
    EXPECT_TRUE(observer.errors().empty()) << testing::PrintToString(observer.errors());
}

}  // namespace
}  // namespace varediz::feed

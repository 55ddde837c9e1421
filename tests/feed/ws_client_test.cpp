// The WebSocket client against the simulator, in-process, on ephemeral loopback ports.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "feed/endpoints.hpp"
#include "feed/feed.hpp"
#include "feed_runtime.hpp"
#include "model/message.hpp"
#include "sim/server.hpp"
#include "sim/pki.hpp"

namespace varediz::feed {
namespace {

using namespace std::chrono_literals;
using sim::Inject;

// Runs the client against servers in the same process and watches it from outside. A test sets up
// a server configuration, starts the server, and then starts a Client whose message handler writes
// into a Recorder; the connected flag is read from the client's store. The client works on threads
// of its own, so tests wait with eventually for something to happen and use holds_for to see that
// nothing does. A Recorder is declared before the Client that refers to it and so outlives it.
// Counts of requests at the server tell a kept connection from a new attempt.
constexpr auto kDeadline = 10s;
constexpr std::size_t kMiB = std::size_t{1} << 20;

// Polls until `condition` holds; false when the deadline passes first.
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds deadline = kDeadline) {
    // A steady clock, so a change of the system's time neither shortens nor stretches the wait.
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (!condition()) {
        // Looked at only after the condition has failed, so the condition is tried at least once
        // however short the deadline.
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// True when `condition` holds throughout `period`.
bool holds_for(const std::function<bool()>& condition, std::chrono::milliseconds period) {
    const auto end = std::chrono::steady_clock::now() + period;
    while (std::chrono::steady_clock::now() < end) {
        if (!condition()) return false;
        std::this_thread::sleep_for(5ms);
    }
    // One more look at the end, which also means that a period of zero still checks once.
    return condition();
}

// The texts the client handed on; those over a MiB only by size and beginning.
class Recorder {
public:
    struct Text {
        // The full length, even where the text below is cut to its first MiB.
        std::size_t size;
        std::string text;
    };

    // Called on the client's threads while the test reads, hence the lock. The text is copied, so
    // the view has to last only for the call.
    void operator()(std::string_view text) {
        std::lock_guard guard(mutex_);
        texts_.push_back({text.size(), std::string(text.substr(0, kMiB))});
    }
    // Returns a copy, so callers can walk through it without holding the lock while more texts
    // arrive.
    std::vector<Text> texts() const {
        std::lock_guard guard(mutex_);
        return texts_;
    }
    // For comparing and printing: a text over 200 bytes shows only as its size, such as "<5000
    // bytes>".
    std::vector<std::string> short_texts() const {
        std::vector<std::string> out;
        for (const auto& t : texts()) out.push_back(t.size > 200 ? "<" + std::to_string(t.size) + " bytes>" : t.text);
        return out;
    }
    // Compares whole texts. One longer than a MiB does not match here, as only its beginning is
    // kept; tests of such messages look at size in texts() instead.
    std::size_t count(std::string_view text) const {
        std::size_t n = 0;
        for (const auto& t : texts()) n += t.size == text.size() && t.text == text;
        return n;
    }

private:
    mutable std::mutex mutex_;
    std::vector<Text> texts_;
};

// The client task on the program's runtime, with two workers.
class Client {
public:
    // The store is declared before the runtime, so it exists when the feed is started with it, and
    // the runtime is destroyed first.
    Client(std::string url, WsOptions options, model::StoreHandle store = model::make_store(50))
        : store_(std::move(store)), runtime_(run_ws_feed(std::move(url), store_, std::move(options))) {}

    // The feed changes the state on other threads, so the flag is read under the store's own
    // mutex.
    bool connected() const {
        std::lock_guard guard(store_->mutex);
        return store_->state.connected;
    }
    const model::StoreHandle& store() const { return store_; }

private:
    model::StoreHandle store_;
    fixtures::FeedRuntime runtime_;
};

// The handler keeps a reference, so the recorder has to outlive the client. The short default
// pause lets tests see several attempts quickly; those that want a single connection pass 10
// seconds.
WsOptions recording_to(Recorder& recorder, std::chrono::milliseconds delay = 100ms) {
    WsOptions options;
    options.reconnect_delay = delay;
    options.on_message = [&recorder](std::string_view text) { recorder(text); };
    return options;
}

// A server that sends the snapshot of a small market, the injected frames, and nothing else.
sim::ServerConfig quiet_server() {
    sim::ServerConfig config;
    config.market.symbols = 40;
    config.timing.update_interval = 0ms;
    config.timing.afterhours_interval = 0ms;
    config.timing.ping_interval = 0ms;
    return config;
}

// Makes a second market from the same configuration and relies on equal configurations giving
// equal text, so the result can be compared with what the server sent.
std::string snapshot_of(const sim::ServerConfig& config) { return sim::Market(config.market).snapshot(); }

// The host can be given apart from the address, because the certificate tests need to connect by
// name as well as by number.
std::string url_of(const sim::Server& server, std::string_view host = "127.0.0.1", std::string_view scheme = "ws") {
    return std::string(scheme) + "://" + std::string(host) + ":" + std::to_string(server.port()) +
           "/api/ws/scanner";
}

// A loopback port that refuses connections while this holds it: bound but never listening,
// and without SO_REUSEADDR, so that no server of a test running beside this one can take it
// meanwhile (a port merely found free and let go can be).
class RefusingPort {
public:
    RefusingPort() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Read and written by getsockname: it holds the room available before the call and the
        // length used after it.
        socklen_t size = sizeof address;
        // The address was zeroed, so its port is 0 and bind lets the system choose one;
        // getsockname then reads back which. The checks run from left to right and stop at the
        // first failure.
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0)
            throw std::runtime_error("RefusingPort: no loopback port");
        port_ = ntohs(address.sin_port);
    }
    // The object owns a descriptor, and two copies would both close it.
    RefusingPort(const RefusingPort&) = delete;
    RefusingPort& operator=(const RefusingPort&) = delete;
    ~RefusingPort() { release(); }

    std::uint16_t port() const { return port_; }
    // Lets a server of this test listen on the port.
    void release() {
        // May be called early and then again by the destructor. Setting the descriptor to -1 keeps
        // the second call from closing a number that something else may have been given since.
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_;
    std::uint16_t port_ = 0;
};

// The pause of 10 seconds keeps the client from trying again during the test, so exactly one
// snapshot is sent and received, and the flag stays down once it falls.
TEST(WsClient, ConnectedFromTheHandshakeUntilTheServerGoesAway) {
    Recorder recorder;
    auto config = quiet_server();
    sim::Server server(config);
    Client client(url_of(server), recording_to(recorder, 10s));
    ASSERT_TRUE(eventually([&] { return client.connected(); }));
    ASSERT_TRUE(eventually([&] { return recorder.texts().size() == 1; }));
    EXPECT_EQ(recorder.count(snapshot_of(config)), 1u);
    EXPECT_EQ(server.messages_sent(), 1u);
    EXPECT_EQ(server.bytes_sent(), snapshot_of(config).size());
    server.stop();
    EXPECT_TRUE(eventually([&] { return !client.connected(); }));
}

TEST(WsClient, HandsOnEveryKindOfFeedMessageInOrder) {
    Recorder recorder;
    auto config = quiet_server();
    config.timing.update_interval = 20ms;
    config.timing.afterhours_interval = 50ms;
    config.timing.ping_interval = 30ms;
    sim::Server server(config);
    Client client(url_of(server), recording_to(recorder));
    // Matches the start of a message up to the closing quote of its type, so a longer type name
    // that begins the same way does not count.
    const auto seen = [&](std::string_view type) {
        for (const auto& t : recorder.texts())
            if (t.text.starts_with(std::string(R"({"type":")") + std::string(type) + '"')) return true;
        return false;
    };
    ASSERT_TRUE(eventually([&] { return seen("update") && seen("afterhours") && seen("ping"); }));
    EXPECT_TRUE(recorder.texts().front().text.starts_with(R"({"type":"snapshot")"));
    // One request means that all the kinds came over the same connection.
    EXPECT_EQ(server.requests().size(), 1u);
}

struct KeyCase {
    // No value leaves the query out altogether, while an empty key still sends "api_key=" with
    // nothing after it. The two are told apart at the server.
    std::optional<std::string> key;
    const char* target;
    const char* fragment = "";  // written after the URL's path
};

// Follows each key from building the URL to the request line the server saw. Characters with a
// meaning in a URL arrive percent-encoded, so "x=1&api_key=2" stays one value and adds no second
// parameter.
TEST(WsClient, ServerReceivesTheApiKeyInTheQuery) {
    const KeyCase cases[] = {
        {std::nullopt, "/api/ws/scanner"},
        {"", "/api/ws/scanner?api_key="},
        {"k1", "/api/ws/scanner?api_key=k1"},
        {"a&b#c", "/api/ws/scanner?api_key=a%26b%23c"},
        {"x=1&api_key=2 \xC3\xA9", "/api/ws/scanner?api_key=x%3D1%26api_key%3D2%20%C3%A9"},
        // A fragment is never sent; the key before it is.
        {"k1", "/api/ws/scanner?api_key=k1", "#top"},
        {"k1", "/api/ws/scanner?api_key=k1", "#a?b"},
    };
    for (const auto& c : cases) {
        Recorder recorder;
        sim::Server server(quiet_server());
        // The fragment is put on before the key, so the key has to be inserted ahead of the "#"
        // and not appended to the end.
        Client client(build_ws_url(url_of(server) + c.fragment, c.key), recording_to(recorder));
        ASSERT_TRUE(eventually([&] { return !server.requests().empty(); }));
        const std::string target = server.requests().front();
        EXPECT_EQ(target, c.target);
        // Decodes the key again on the server's side. The comparison is between optionals, so an
        // absent key and an empty one differ.
        EXPECT_EQ(sim::query_value(target, "api_key"), c.key) << target;
    }
}

TEST(WsClient, BinaryMessagesAreHandedOnLikeText) {
    Recorder recorder;
    auto config = quiet_server();
    config.binary = true;
    config.after_snapshot = {{Inject::Kind::binary, R"({"type":"ping"})"}};
    sim::Server server(config);
    Client client(url_of(server), recording_to(recorder));
    // The snapshot and the injected message, both handed on.
    ASSERT_TRUE(eventually([&] { return recorder.texts().size() == 2; }));
    EXPECT_EQ(recorder.count(snapshot_of(config)), 1u);
    EXPECT_EQ(recorder.texts()[1].text, R"({"type":"ping"})");
}

TEST(WsClient, SkipsBinaryThatIsNotUtf8AndKeepsTheConnection) {
    Recorder recorder;
    auto config = quiet_server();
    // The first payload has a lead byte without its continuation; the second ends one byte short
    // of a four-byte character.
    config.after_snapshot = {{Inject::Kind::binary, "\xC3\x28"},
                             {Inject::Kind::binary, "ok \xF0\x9F\x98"},
                             {Inject::Kind::text, "after"}};
    sim::Server server(config);
    Client client(url_of(server), recording_to(recorder));
    // Messages keep their order on a connection, so once this one is in, both binary messages
    // before it have been dealt with and the count below is final.
    ASSERT_TRUE(eventually([&] { return recorder.count("after") == 1; }));
    EXPECT_EQ(recorder.texts().size(), 2u) << testing::PrintToString(recorder.short_texts());
    EXPECT_TRUE(holds_for([&] { return client.connected(); }, 200ms));
    EXPECT_EQ(server.requests().size(), 1u);
}

// A text message that is not UTF-8 fails the connection with status 1007, wherever its frames
// split it; one that is goes through even when a character is split between frames.
TEST(WsClient, FailsTheConnectionOnTextThatIsNotUtf8) {
    struct Case {
        const char* what;
        Inject message;
        bool utf8;
    };
    // The number after the payload is the frame size. In the second case "abcdefgh" fills the
    // first frame and the surrogate starts the next. In the last one, seven letters and C3 make 8
    // bytes, so A9, the other half of the character, begins the second frame.
    const Case cases[] = {
        {"one frame", {Inject::Kind::text, "\xC3\x28"}, false},
        {"a surrogate in the second frame", {Inject::Kind::text, "abcdefgh\xED\xA0\x80xyz", 8}, false},
        {"cut off at the end", {Inject::Kind::text, "abcdefgh\xE2\x82", 8}, false},
        {"a character split between frames", {Inject::Kind::text, "abcdefg\xC3\xA9xyz", 8}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Recorder recorder;
        auto config = quiet_server();
        config.after_snapshot = {c.message, {Inject::Kind::text, "after"}};
        sim::Server server(config);
        Client client(url_of(server), recording_to(recorder));
        if (c.utf8) {
            ASSERT_TRUE(eventually([&] { return recorder.count("after") == 1; }));
            EXPECT_EQ(recorder.count(c.message.payload), 1u);
            EXPECT_TRUE(holds_for([&] { return client.connected(); }, 200ms));
            EXPECT_EQ(server.requests().size(), 1u);
            // The client had no reason to close, so the server has noted no code.
            EXPECT_TRUE(server.close_codes().empty());
            continue;
        }
        // Every connection fails at the message, and the client tries again each time.
        ASSERT_TRUE(eventually([&] { return server.close_codes().size() >= 2; }));
        for (const auto code : server.close_codes()) EXPECT_EQ(code, 1007);
        EXPECT_EQ(recorder.count(c.message.payload), 0u);
        // Sent behind the bad message, so it would be seen only if the client had carried on
        // reading.
        EXPECT_EQ(recorder.count("after"), 0u);
    }
}

struct ControlCase {
    std::vector<Inject> frames;
    std::string close_reason;
    // Compared in order. A ping whose payload is not UTF-8 has no entry here, while an empty ping
    // and an empty close reason each appear as an empty text.
    std::vector<std::string> expected;  // after the snapshot
};

TEST(WsClient, HandsOnPingAndPongPayloadsAndTheCloseReason) {
    const ControlCase cases[] = {
        {{{Inject::Kind::ping, "hello"}, {Inject::Kind::ping, ""}, {Inject::Kind::pong, "pong text"},
          {Inject::Kind::ping, "\xFF"}, {Inject::Kind::text, "end"}},
         "bye",
         {"hello", "", "pong text", "end", "bye"}},
        {{{Inject::Kind::text, "end"}}, "", {"end", ""}},
        // A reason that is not a plain word reaches the handler as it is.
        {{{Inject::Kind::text, "end"}}, R"({"type":"ping"})", {"end", R"({"type":"ping"})"}},
    };
    for (const auto& c : cases) {
        Recorder recorder;
        auto config = quiet_server();
        config.after_snapshot = c.frames;
        config.close_after = 2;  // the snapshot and "end"
        config.close_reason = c.close_reason;
        sim::Server server(config);
        // The long pause keeps a second connection, with its own snapshot, out of the texts
        // counted below.
        Client client(url_of(server), recording_to(recorder, 10s));
        ASSERT_TRUE(eventually([&] { return recorder.texts().size() == c.expected.size() + 1; }));
        auto texts = recorder.short_texts();
        // Takes off the snapshot, which comes first on the connection, so that the rest lines up
        // with the expected list.
        texts.erase(texts.begin());
        EXPECT_EQ(texts, c.expected);
        EXPECT_TRUE(eventually([&] { return !client.connected(); }));
        // The close reason is the last thing handed on; nothing trails after the connection has
        // ended.
        EXPECT_TRUE(holds_for([&] { return recorder.texts().size() == c.expected.size() + 1; }, 100ms));
    }
}

struct SizeCase {
    const char* what;
    std::size_t size;
    std::size_t frame_size;  // 0: one frame
    bool delivered;
};

// There are two separate limits, 64 MiB for a message and 16 MiB for a frame, each tried at its
// exact value and one byte above. The last case has the size of the refused frame but goes through
// in pieces of 1 MiB, so it is the frame that was refused and not the message.
TEST(WsClient, EnforcesTheMessageAndFrameLimits) {
    const SizeCase cases[] = {
        {"a message of 64 MiB", 64 * kMiB, kMiB, true},
        {"a message of 64 MiB + 1", 64 * kMiB + 1, kMiB, false},
        {"a frame of 16 MiB", 16 * kMiB, 0, true},
        {"a frame of 16 MiB + 1", 16 * kMiB + 1, 0, false},
        {"16 MiB + 1 in smaller frames", 16 * kMiB + 1, kMiB, true},
    };
    for (const auto& c : cases) {
        Recorder recorder;
        auto config = quiet_server();
        config.after_snapshot = {{Inject::Kind::binary, std::string(c.size, 'x'), c.frame_size},
                                 {Inject::Kind::text, "after"}};
        sim::Server server(config);
        Client client(url_of(server), recording_to(recorder));
        if (c.delivered) {
            ASSERT_TRUE(eventually([&] { return recorder.count("after") == 1; })) << c.what;
            const auto texts = recorder.texts();
            // The snapshot, the large message and "after".
            ASSERT_EQ(texts.size(), 3u) << c.what;
            // The size is what counts here, as the recorder keeps only the first MiB of the text.
            EXPECT_EQ(texts[1].size, c.size) << c.what;
            EXPECT_EQ(server.requests().size(), 1u) << c.what;
        } else {
            // The connection ends at the oversized message and the client tries again.
            ASSERT_TRUE(eventually([&] { return server.requests().size() >= 2; })) << c.what;
            for (const auto& t : recorder.texts()) {
                EXPECT_NE(t.text, "after") << c.what;
                // The oversized message is not handed on at its full size, on the first connection
                // or on a later one.
                EXPECT_NE(t.size, c.size) << c.what;
            }
        }
    }
}

TEST(WsClient, TakesASnapshotLargerThanTheFrameLimitInSeveralFrames) {
    Recorder recorder;
    auto config = quiet_server();
    config.market.symbols = 100000;
    const std::string snapshot = snapshot_of(config);
    // Makes sure that the market is big enough for the test to mean something: a snapshot below
    // the limit would fit in a single frame.
    ASSERT_GT(snapshot.size(), 16 * kMiB);
    sim::Server server(config);
    Client client(url_of(server), recording_to(recorder));
    // The simulator makes 100,000 rows first, which takes a while under the sanitizers.
    ASSERT_TRUE(eventually([&] { return recorder.texts().size() == 1; }, 90s));
    const auto texts = recorder.texts();
    EXPECT_EQ(texts[0].size, snapshot.size());
    // The recorder keeps one MiB, so the content is compared up to there and the rest by size
    // above.
    EXPECT_EQ(texts[0].text, snapshot.substr(0, kMiB));
    EXPECT_EQ(server.requests().size(), 1u);
}

TEST(WsClient, ReconnectsAfterTheServerCloses) {
    Recorder recorder;
    auto config = quiet_server();
    // The server closes right after the snapshot.
    config.close_after = 1;
    sim::Server server(config);
    Client client(url_of(server), recording_to(recorder));
    // By the third request the first two connections are over, so at least two snapshots and two
    // reasons are in. The third may still be under way, which is why the counts below are lower
    // bounds.
    ASSERT_TRUE(eventually([&] { return server.requests().size() >= 3; }));
    // Each connection brought its snapshot and its (empty) close reason.
    EXPECT_GE(recorder.count(snapshot_of(config)), 2u);
    EXPECT_GE(recorder.count(""), 2u);
}

TEST(WsClient, ReconnectsWhenTheServerWasUnreachableAtStart) {
    // Nobody listens on the port yet; the server starts there later.
    RefusingPort refusing;
    const std::uint16_t port = refusing.port();
    Recorder recorder;
    Client client("ws://127.0.0.1:" + std::to_string(port) + "/api/ws/scanner", recording_to(recorder));
    // Long enough for about three attempts at the pause of 100 ms, each of them refused.
    EXPECT_TRUE(holds_for([&] { return !client.connected(); }, 300ms));
    // Has to come before the server starts, which could not bind the port while it is held here.
    refusing.release();
    auto config = quiet_server();
    config.port = port;
    sim::Server server(config);
    ASSERT_TRUE(eventually([&] { return client.connected(); }));
    EXPECT_TRUE(eventually([&] { return recorder.texts().size() == 1; }));
}

// The flag comes from the handshake and not from a first message: the client counts as connected
// while nothing at all has been received.
TEST(WsClient, StaysConnectedToAServerThatSendsNothing) {
    Recorder recorder;
    auto config = quiet_server();
    config.stall = true;
    sim::Server server(config);
    Client client(url_of(server), recording_to(recorder));
    ASSERT_TRUE(eventually([&] { return client.connected(); }));
    EXPECT_TRUE(holds_for([&] { return client.connected() && recorder.texts().empty(); }, 300ms));
}

// A server that accepts TCP connections, reads what comes and never answers.
class SilentServer {
public:
    // Port 0 lets the system choose. The thread is started in the body, when the other members it
    // uses have been constructed.
    SilentServer() : acceptor_(io_, {boost::asio::ip::make_address("127.0.0.1"), 0}) {
        thread_ = std::thread([this] {
            for (;;) {
                boost::system::error_code ec;
                auto socket = acceptor_.accept(ec);
                // The connection that wakes the thread at the end is dropped here, neither read
                // nor counted.
                if (ec || stopping_) return;
                // Held until the connection is counted as accepted. A reader that ends at once
                // waits for it, so closed never runs ahead of accepted.
                std::lock_guard guard(mutex_);
                // The reader takes over the socket; the lambda is mutable because reading changes
                // it.
                readers_.emplace_back([this, s = std::move(socket)]() mutable {
                    char buf[4096];
                    boost::system::error_code rec;
                    while (!rec) s.read_some(boost::asio::buffer(buf), rec);
                    // Reached when the read fails, which an orderly close by the client also
                    // causes by way of end of file.
                    std::lock_guard g(mutex_);
                    ++closed_;
                });
                ++accepted_;
            }
        });
    }
    ~SilentServer() {
        // A blocking accept is woken by one more connection, not by closing the acceptor.
        stopping_ = true;
        boost::system::error_code ignored;
        boost::asio::ip::tcp::socket wake(io_);
        // The result does not matter: the connection serves only to make accept return.
        wake.connect(acceptor_.local_endpoint(), ignored);
        // Joined before the readers are collected, since this thread is the one that adds them.
        thread_.join();
        // The readers end when the client's sockets close, which the test's Client has done.
        std::vector<std::thread> readers;
        {
            std::lock_guard guard(mutex_);
            // Moved out under the lock and joined without it. Each reader takes the same mutex as
            // its last step, so joining while holding it would wait forever.
            readers.swap(readers_);
        }
        for (auto& t : readers) t.join();
    }
    std::uint16_t port() const { return acceptor_.local_endpoint().port(); }
    std::size_t accepted() const {
        std::lock_guard guard(mutex_);
        return accepted_;
    }
    // Connections the client has given up on.
    std::size_t closed() const {
        std::lock_guard guard(mutex_);
        return closed_;
    }

private:
    boost::asio::io_context io_;
    boost::asio::ip::tcp::acceptor acceptor_;
    mutable std::mutex mutex_;
    std::size_t accepted_ = 0, closed_ = 0;
    // Set by the destructor and read by the accepting thread outside the mutex, hence atomic.
    std::atomic<bool> stopping_ = false;
    std::vector<std::thread> readers_;
    std::thread thread_;
};

// With ws it is the answer to the HTTP upgrade that never comes; with wss it is already the TLS
// handshake. The limit covers both.
TEST(WsClient, GivesUpAHandshakeThatIsNeverAnsweredAndTriesAgain) {
    for (const char* scheme : {"ws", "wss"}) {
        SCOPED_TRACE(scheme);
        SilentServer server;
        Recorder recorder;
        {
            WsOptions options = recording_to(recorder, 100ms);
            options.handshake_limit = 300ms;
            // Taken before the client starts, so the time measured below includes the whole first
            // attempt and cannot come out shorter than the limit by an accident of timing.
            const auto start = std::chrono::steady_clock::now();
            Client client(std::string(scheme) + "://127.0.0.1:" + std::to_string(server.port()) + "/api/ws/scanner",
                          std::move(options));
            // The first attempt is left at its limit, not before, and the next one follows the pause.
            ASSERT_TRUE(eventually([&] { return server.closed() >= 1; }));
            EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);
            ASSERT_TRUE(eventually([&] { return server.accepted() >= 2; }));
            EXPECT_FALSE(client.connected());
        }
        // Looked at after the block has destroyed the client, so nothing more can arrive.
        EXPECT_TRUE(recorder.texts().empty());
    }
}

// The client's socket of a live connection: found among the process's descriptors by its peer,
// the server's port.
std::optional<int> client_socket_to(std::uint16_t port) {
    // Tries the descriptors from 0 to 4095. The result still belongs to the client and is only to
    // be looked at, not closed.
    for (int fd = 0; fd < 4096; ++fd) {
        sockaddr_in peer{};
        socklen_t len = sizeof peer;
        // Fails for numbers that are not open, for files and for sockets without a peer, such as
        // the server's listening one. The server's end of the connection passes but has the
        // client's port as its peer, so it is not mistaken for the client's.
        if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) != 0 || peer.sin_family != AF_INET) continue;
        if (ntohs(peer.sin_port) == port) return fd;
    }
    return std::nullopt;
}

// Gives -1 when the option cannot be read, which differs from each value expected below.
int socket_option(int fd, int level, int name) {
    int value = -1;
    socklen_t len = sizeof value;
    if (getsockopt(fd, level, name, &value, &len) != 0) return -1;
    return value;
}

TEST(WsClient, ALiveConnectionProbesItsPeerAndHasNoTimeOut) {
    Recorder recorder;
    auto config = quiet_server();
    config.stall = true;
    sim::Server server(config);
    WsOptions options = recording_to(recorder);
    options.handshake_limit = 200ms;  // over long before the check below ends
    Client client(url_of(server), std::move(options));
    ASSERT_TRUE(eventually([&] { return client.connected(); }));
    const auto fd = client_socket_to(server.port());
    ASSERT_TRUE(fd);
    EXPECT_EQ(socket_option(*fd, SOL_SOCKET, SO_KEEPALIVE), 1);
    // Probing starts after 30 seconds of silence, then repeats every 10 seconds, and three probes
    // without an answer end the connection: a vanished peer is noticed after about 30 + 3 * 10 =
    // 60 seconds.
    EXPECT_EQ(socket_option(*fd, IPPROTO_TCP, TCP_KEEPIDLE), 30);
    EXPECT_EQ(socket_option(*fd, IPPROTO_TCP, TCP_KEEPINTVL), 10);
    EXPECT_EQ(socket_option(*fd, IPPROTO_TCP, TCP_KEEPCNT), 3);
    // A server that sends nothing is not dropped: the handshake's limit ended with the handshake.
    EXPECT_TRUE(holds_for([&] { return client.connected(); }, 600ms));
    EXPECT_EQ(server.requests().size(), 1u);
}

TEST(WsClient, NeverConnectsToUnusableUrls) {
    sim::Server server(quiet_server());
    const std::string port = std::to_string(server.port());
    // Wrong schemes, no host, no scheme, a port above 65535 and nothing at all. Three of them
    // carry the port of a server that is running, so a client that overlooked the scheme would
    // show up in its requests.
    const std::string urls[] = {"http://127.0.0.1:" + port + "/", "ws://", "quic://127.0.0.1:" + port,
                                "127.0.0.1:" + port, "ws://127.0.0.1:99999/", ""};
    for (const auto& url : urls) {
        Recorder recorder;
        // With a pause of 20 ms the time below has room for several attempts, not just the first.
        Client client(url, recording_to(recorder, 20ms));
        EXPECT_TRUE(holds_for([&] { return !client.connected(); }, 150ms)) << url;
    }
    EXPECT_TRUE(server.requests().empty());
}

struct TlsCase {
    const char* what;
    // The names and addresses the certificate is issued for; the host below is what the client
    // connects to and checks against them.
    std::vector<std::string> cert_names;
    const char* host;
    bool trust_test_ca;
    bool connects;
};

// A connection needs both a trusted authority and a certificate that covers the host in the URL.
// The refused cases each break just one of the two.
TEST(WsClient, WssVerifiesTheServerCertificate) {
    const TlsCase cases[] = {
        {"name in the certificate", {"localhost", "127.0.0.1"}, "localhost", true, true},
        {"address in the certificate", {"localhost", "127.0.0.1"}, "127.0.0.1", true, true},
        {"CA not trusted", {"localhost", "127.0.0.1"}, "127.0.0.1", false, false},
        {"name not in the certificate", {"feed.example"}, "localhost", true, false},
        {"address not in the certificate", {"localhost"}, "127.0.0.1", true, false},
    };
    for (const auto& c : cases) {
        const auto pki = sim::make_test_pki(c.cert_names);
        auto config = quiet_server();
        config.tls_cert_pem = pki.cert_pem;
        config.tls_key_pem = pki.key_pem;
        sim::Server server(config);
        Recorder recorder;
        auto options = recording_to(recorder);
        // Otherwise the options keep their default trust, which does not include the authority
        // made for this test.
        if (c.trust_test_ca) options.trust = {false, pki.ca_pem};
        Client client(url_of(server, c.host, "wss"), options);
        if (c.connects) {
            ASSERT_TRUE(eventually([&] { return client.connected(); })) << c.what;
            EXPECT_TRUE(eventually([&] { return recorder.texts().size() == 1; })) << c.what;
            EXPECT_EQ(server.requests(), std::vector<std::string>{"/api/ws/scanner"}) << c.what;
        } else {
            EXPECT_TRUE(holds_for([&] { return !client.connected(); }, 400ms)) << c.what;
            // The certificate is checked during the TLS handshake, before the HTTP request is
            // sent, so a refused server sees no target, and no key that a query might carry.
            EXPECT_TRUE(server.requests().empty()) << c.what;
            EXPECT_TRUE(recorder.texts().empty()) << c.what;
        }
    }
}

TEST(WsClient, PlainClientCannotTalkToATlsServer) {
    const auto pki = sim::make_test_pki({"127.0.0.1"});
    auto config = quiet_server();
    config.tls_cert_pem = pki.cert_pem;
    config.tls_key_pem = pki.key_pem;
    sim::Server server(config);
    Recorder recorder;
    Client client(url_of(server), recording_to(recorder));
    // Covers a few attempts at the pause of 100 ms; a plain upgrade request is not a TLS greeting,
    // so none of them gets through.
    EXPECT_TRUE(holds_for([&] { return !client.connected(); }, 300ms));
}

// Each attempt's end is told with its reason, which the program itself drops.
TEST(WsClient, TellsWhyEachAttemptEnded) {
    // Kept for the whole test, so the port goes on refusing while the first case runs.
    const RefusingPort refusing;
    const auto pki = sim::make_test_pki({"127.0.0.1"});
    auto tls_config = quiet_server();
    tls_config.tls_cert_pem = pki.cert_pem;
    tls_config.tls_key_pem = pki.key_pem;
    sim::Server tls_server(tls_config);
    auto closing_config = quiet_server();
    closing_config.close_after = 1;
    sim::Server closing_server(closing_config);

    struct Case {
        const char* what;
        std::string url;
        // A part of the reason to look for, as the full text may say more.
        std::string_view reason;
    };
    const Case cases[] = {
        {"nobody listens", "ws://127.0.0.1:" + std::to_string(refusing.port()) + "/api/ws/scanner", "Connection refused"},
        {"CA not trusted", url_of(tls_server, "127.0.0.1", "wss"), "certificate verify failed"},
        {"server closes", url_of(closing_server), "closed"},
        {"unusable URL", "http://127.0.0.1/", "not a ws:// or wss:// URL"},
    };
    for (const auto& c : cases) {
        // A second recorder, used for the reasons so that they stay apart from the messages.
        Recorder ends;
        Recorder messages;
        auto options = recording_to(messages, 20ms);
        options.on_attempt_end = [&ends](std::string_view text) { ends(text); };
        Client client(c.url, options);
        // Two ends show that the reason is told again for each attempt, and that even an unusable
        // URL does not stop the client from trying.
        ASSERT_TRUE(eventually([&] { return ends.texts().size() >= 2; })) << c.what;
        for (const auto& end : ends.texts())
            EXPECT_NE(end.text.find(c.reason), std::string::npos) << c.what << ": " << end.text;
    }
}

// Who closes, and on what.
enum class Closer {
    server,       // a close frame
    client_size,  // the client, on a message over 64 MiB
    client_utf8,  // the client, on a text message that is not UTF-8
};

struct CloseCase {
    const char* what;
    const char* scheme;
    Closer closer;
};

// A close after which the server neither answers nor ends TCP (or TLS): the connection ends at
// the close's limit all the same, and the next attempt follows.
TEST(WsClient, EndsAConnectionWithinTheCloseLimitWhenTheServerNeverEndsIt) {
    const CloseCase cases[] = {
        {"the server's close, ws", "ws", Closer::server},
        {"the server's close, wss", "wss", Closer::server},
        {"the client's own close on size, ws", "ws", Closer::client_size},
        {"the client's own close on size, wss", "wss", Closer::client_size},
        {"the client's own close on UTF-8, ws", "ws", Closer::client_utf8},
        {"the client's own close on UTF-8, wss", "wss", Closer::client_utf8},
    };
    constexpr auto kCloseLimit = 500ms;
    // 64 MiB go through before the client closes; under the sanitizers on a busy machine that
    // takes a while.
    constexpr auto kOversizeDeadline = 60s;
    const auto pki = sim::make_test_pki({"127.0.0.1"});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto config = quiet_server();
        // Makes the server leave a close unanswered and the connection open, so only the client's
        // own limit can end it.
        config.deaf = true;
        switch (c.closer) {
        case Closer::server:
            config.close_after = 1;  // the snapshot
            config.close_reason = "bye";
            break;
        case Closer::client_size:
            // Sent in frames of 1 MiB, which keeps each one below the frame limit: it is the size
            // of the whole message that makes the client close.
            config.after_snapshot = {{Inject::Kind::binary, std::string(64 * kMiB + 1, 'x'), kMiB}};
            break;
        case Closer::client_utf8:
            config.after_snapshot = {{Inject::Kind::text, "\xC3\x28"}};
            break;
        }
        const bool secure = std::string_view(c.scheme) == "wss";
        if (secure) {
            config.tls_cert_pem = pki.cert_pem;
            config.tls_key_pem = pki.key_pem;
        }
        sim::Server server(config);
        Recorder recorder, ends;
        auto options = recording_to(recorder);
        options.close_limit = kCloseLimit;
        options.on_attempt_end = [&ends](std::string_view text) { ends(text); };
        if (secure) options.trust = {false, pki.ca_pem};
        Client client(url_of(server, "127.0.0.1", c.scheme), options);

        ASSERT_TRUE(eventually([&] { return !recorder.texts().empty(); }));  // the snapshot
        // Where the closing starts for the two quick cases, since the close or the bad text
        // follows the snapshot directly.
        const auto snapshot_at = std::chrono::steady_clock::now();
        if (c.closer == Closer::server) {
            // Disconnected at the close, which follows the snapshot, while Beast still waits
            // for the server to end TCP; the reason was handed on as before.
            EXPECT_TRUE(eventually([&] { return !client.connected(); }, kCloseLimit / 2));
            // The flag is already down while the attempt itself goes on: it ends only at the
            // limit, which is twice the time allowed above.
            EXPECT_TRUE(ends.texts().empty());
            EXPECT_EQ(recorder.short_texts().back(), "bye");
        }
        const auto deadline = c.closer == Closer::client_size ? kOversizeDeadline : kDeadline;
        // Moves on to the next case and does not leave the test, so one failure does not hide the
        // others. The checks below read the first reason and need at least one.
        if (!eventually([&] { return !ends.texts().empty(); }, deadline)) {
            ADD_FAILURE() << "the attempt did not end";
            continue;
        }
        // The expected time is about 500 ms, with 2 seconds added for a slow machine. The size
        // case is left out because sending 64 MiB takes an unknown part of it.
        if (c.closer != Closer::client_size) {
            EXPECT_LT(std::chrono::steady_clock::now() - snapshot_at, kCloseLimit + 2s);
        }
        // The reason shows that the limit ended the attempt and not something the server did.
        EXPECT_NE(ends.texts().front().text.find("timeout"), std::string::npos) << ends.texts().front().text;
        EXPECT_FALSE(client.connected());
        EXPECT_TRUE(eventually([&] { return server.requests().size() >= 2; }));
    }
}

// With the real handler: the snapshot's rows land in the store and outlive the connection.
TEST(WsClient, SnapshotReachesTheStore) {
    auto config = quiet_server();
    config.close_after = 1;
    config.close_reason = "bye";
    sim::Server server(config);
    WsOptions options;
    // Longer than the checks take, so the rows found after the close cannot come from a second
    // snapshot.
    options.reconnect_delay = 10s;
    Client client(url_of(server), options);
    // Takes the store's lock for each look and gives back only the number, so the lock is not held
    // between polls.
    const auto rows = [&] {
        std::lock_guard guard(client.store()->mutex);
        return client.store()->state.rows.size();
    };
    ASSERT_TRUE(eventually([&] { return rows() == config.market.symbols; }));
    // The connection has ended; the rows stay.
    ASSERT_TRUE(eventually([&] { return !client.connected(); }));
    EXPECT_EQ(rows(), config.market.symbols);
}

}  // namespace
}  // namespace varediz::feed

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "feed/feed.hpp"
#include "feed_runtime.hpp"
#include "model/store.hpp"
#include "screen/screen.hpp"
#include "sim/pki.hpp"
#include "sim/quic_server.hpp"
#include "sim/recorder.hpp"
#include "sim/recording.hpp"
#include "sim/server.hpp"
#include "temp_dir.hpp"
#include "term/cells.hpp"

namespace varediz::sim {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using feed::fixtures::FeedRuntime;
using feed::fixtures::holds_for;
using feed::fixtures::within;

constexpr auto kNever = std::chrono::hours(1);  // a reconnect delay that keeps a client on one connection
const std::string kKey = "k3y-S3CRET";

const TestPki& pki() {
    static const auto p = make_test_pki({"127.0.0.1"});
    return p;
}

struct TempDir : test_support::TempDir {
    TempDir() : test_support::TempDir("record_replay_test") {}
};

// A client as the program runs it, on one connection, keeping every text its handler is given.
class Client {
public:
    Client(Transport transport, std::uint16_t port, std::chrono::milliseconds idle_timeout = 30s) {
        const auto sink = [this, apply = feed::pipelined_handler(store_)](std::string_view text) {
            {
                std::lock_guard guard(mutex_);
                texts_.emplace_back(text);
                arrivals_.push_back(Clock::now());
            }
            apply(text);
        };
        if (transport == Transport::quic) {
            feed::QuicOptions o;
            o.trust = {false, pki().ca_pem};
            o.reconnect_delay = kNever;
            o.idle_timeout = idle_timeout;
            o.on_message = sink;
            o.on_connected = [this] { note_connected(); };
            o.on_attempt_end = [this](std::string_view) { ++ended_; };
            runtime_.emplace(feed::run_quic_feed("quic://127.0.0.1:" + std::to_string(port), kKey, store_, o));
        } else {
            feed::WsOptions o;
            o.reconnect_delay = kNever;
            o.on_message = sink;
            o.on_connected = [this] { note_connected(); };
            o.on_attempt_end = [this](std::string_view) { ++ended_; };
            runtime_.emplace(feed::run_ws_feed(
                "ws://127.0.0.1:" + std::to_string(port) + "/api/ws/scanner?api_key=" + kKey, store_, o));
        }
    }

    std::vector<std::string> texts() const {
        std::lock_guard guard(mutex_);
        return texts_;
    }
    std::vector<Clock::time_point> arrivals() const {
        std::lock_guard guard(mutex_);
        return arrivals_;
    }
    std::size_t count() const {
        std::lock_guard guard(mutex_);
        return texts_.size();
    }
    int connections() const { return connections_; }
    Clock::time_point connected_at() const {
        std::lock_guard guard(mutex_);
        return connected_at_;
    }
    int ended() const { return ended_; }
    bool connected() const {
        std::lock_guard guard(store_->mutex);
        return store_->state.connected;
    }
    const model::StoreHandle& store() const { return store_; }

private:
    void note_connected() {
        std::lock_guard guard(mutex_);
        connected_at_ = Clock::now();
        ++connections_;
    }

    model::StoreHandle store_ = model::make_store(1000);
    Clock::time_point connected_at_{};
    mutable std::mutex mutex_;
    std::vector<std::string> texts_;
    std::vector<Clock::time_point> arrivals_;
    std::atomic<int> connections_{0}, ended_{0};
    std::optional<FeedRuntime> runtime_;  // last: stopped before what it uses goes
};

// Serves the market, or a recording, over one transport.
class Feed {
public:
    Feed(Transport transport, const ServerConfig& ws, const QuicServerConfig& quic) {
        if (transport == Transport::quic) {
            QuicServerConfig c = quic;
            c.tls_cert_pem = pki().cert_pem;
            c.tls_key_pem = pki().key_pem;
            quic_.emplace(c);
        } else {
            ws_.emplace(ws);
        }
    }
    std::uint16_t port() const { return ws_ ? ws_->port() : quic_->port(); }
    std::string url() const {
        return ws_ ? "ws://127.0.0.1:" + std::to_string(port()) + "/api/ws/scanner"
                   : "quic://127.0.0.1:" + std::to_string(port());
    }
    // What the server was told the key is.
    std::string key_seen() const {
        std::string all;
        for (const auto& s : ws_ ? ws_->requests() : quic_->auth_lines()) all += s;
        return all;
    }

private:
    std::optional<Server> ws_;
    std::optional<QuicServer> quic_;
};

Feed replay_feed(Transport transport, const std::string& file, double speed) {
    ServerConfig ws;
    ws.replay = ReplaySource{file, speed};
    QuicServerConfig quic;
    quic.replay = ws.replay;
    return Feed(transport, ws, quic);
}

// The same rows, after-hours rows and screen in every tab (the connection state aside).
std::string store_difference(const model::StoreHandle& a, const model::StoreHandle& b) {
    std::scoped_lock guard(a->mutex, b->mutex);
    model::AppState& x = a->state;
    model::AppState& y = b->state;
    if (x.rows.size() != y.rows.size())
        return "rows: " + std::to_string(x.rows.size()) + " and " + std::to_string(y.rows.size());
    for (const auto& row : x.rows) {
        const model::SymbolRow* other = y.rows.find(row.sym);
        if (!other || !(*other == row)) return "row " + row.sym;
    }
    if (x.ah_rows != y.ah_rows) return "after-hours rows";
    const bool cx = x.connected, cy = y.connected;
    x.connected = y.connected = true;
    std::string difference;
    for (std::size_t tab = 0; tab < 9 && difference.empty(); ++tab) {
        x.tab = y.tab = tab;
        term::Buffer bx(160, 50), by(160, 50);
        screen::render_screen(x, bx);
        screen::render_screen(y, by);
        for (std::uint16_t line = 0; line < 50; ++line)
            if (bx.line(line) != by.line(line))
                difference = "tab " + std::to_string(tab) + ": " + bx.line(line) + " | " + by.line(line);
    }
    x.tab = y.tab = 0;
    x.connected = cx;
    y.connected = cy;
    return difference;
}

// A small market whose messages depend on nothing but their order: snapshot, one after-hours
// list, updates; a text that is no feed message among them; closed after 40 messages.
std::pair<ServerConfig, QuicServerConfig> market_feed() {
    ServerConfig ws;
    ws.market.symbols = 300;
    ws.market.positional_percent = 20;
    ws.timing.update_interval = 20ms;
    ws.timing.update_size = 40;
    ws.timing.afterhours_interval = kNever;
    ws.timing.afterhours_size = 10;
    ws.timing.ping_interval = 0ms;
    ws.close_after = 40;
    ws.after_snapshot.push_back({Inject::Kind::text, "this is no feed message \x01"});
    QuicServerConfig quic;
    quic.market = ws.market;
    quic.timing = ws.timing;
    quic.faults.close_after = 40;
    quic.faults.empty_stream = true;  // the handler is given the empty text, which does not decode
    return {ws, quic};
}

std::vector<Record> records_of(const std::string& file) {
    RecordingReader reader(file);
    std::vector<Record> out;
    for (Record r; reader.next(r);) out.push_back(r);
    return out;
}

std::vector<std::string> messages_of(const std::string& file) {
    std::vector<std::string> out;
    for (Record& r : records_of(file))
        if (r.kind == RecordKind::message) out.push_back(std::move(r.bytes));
    return out;
}

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Records one connection of `feed`; returns once it has ended.
void record_one_connection(const Feed& feed, const std::string& file) {
    RecorderConfig c;
    c.file = file;
    c.from = feed.url();
    c.api_key = kKey;
    c.ca_pem = pki().ca_pem;
    c.reconnect_delay = kNever;
    Recorder recorder(c);
    ASSERT_TRUE(within(30s, [&] {
        const auto p = recorder.progress();
        return p.connections == 1 && !p.connected;
    }));
    EXPECT_TRUE(recorder.stop());
    EXPECT_FALSE(recorder.failure());
}

std::string name(Transport t) { return std::string(transport_name(t)); }

// The store a client builds from a replay is the one the live feed gave, over either transport
// whichever it was recorded from; every text, decodable or not, comes as it came; the key the
// recorder sent is nowhere in the file.
TEST(RecordReplay, ReplayGivesTheStoreTheLiveFeedGave) {
    TempDir dir;
    for (const Transport recorded : {Transport::ws, Transport::quic}) {
        SCOPED_TRACE("recorded over " + name(recorded));
        const auto [ws, quic] = market_feed();
        const Feed live(recorded, ws, quic);
        const std::string file = dir.file("feed-" + name(recorded));
        Client client(recorded, live.port());
        record_one_connection(live, file);
        ASSERT_TRUE(within(30s, [&] { return client.ended() == 1; }));

        const auto live_texts = client.texts();
        EXPECT_EQ(messages_of(file), live_texts);
        EXPECT_NE(std::find(live_texts.begin(), live_texts.end(),
                            recorded == Transport::ws ? "this is no feed message \x01" : ""),
                  live_texts.end());
        // The server had the key; the file has it in no form.
        EXPECT_NE(live.key_seen().find(kKey), std::string::npos);
        EXPECT_EQ(slurp(file).find(kKey), std::string::npos);
        RecordingReader reader(file);
        EXPECT_EQ(reader.header().source, live.url().substr(0, live.url().find("/api")));
        for (const Record& r : records_of(file)) EXPECT_EQ(r.bytes.find(kKey), std::string::npos);

        for (const Transport served : {Transport::ws, Transport::quic}) {
            SCOPED_TRACE("replayed over " + name(served));
            const Feed replay = replay_feed(served, file, 0);
            Client replayed(served, replay.port());
            ASSERT_TRUE(within(30s, [&] { return replayed.count() >= live_texts.size(); }));
            EXPECT_EQ(replayed.texts(), live_texts);
            within(10s, [&] { return store_difference(client.store(), replayed.store()).empty(); });
            EXPECT_EQ(store_difference(client.store(), replayed.store()), "");
            EXPECT_TRUE(replayed.connected());
        }
    }
}

// Writes a recording of `messages` at the given times, in connections split where `ends` says.
void write_recording(const std::string& file,
                     const std::vector<std::pair<std::chrono::milliseconds, std::string>>& messages,
                     const std::vector<std::chrono::milliseconds>& reconnect_at = {}, bool finish = true) {
    RecordingWriter w(file, RecordingHeader{0, Transport::ws, "ws://127.0.0.1:1"});
    std::size_t next_reconnect = 0;
    w.write(0us, RecordKind::connection_begin, Transport::ws, "");
    for (const auto& [at, text] : messages) {
        if (next_reconnect < reconnect_at.size() && at >= reconnect_at[next_reconnect]) {
            w.write(reconnect_at[next_reconnect] - 150ms, RecordKind::connection_end, Transport::ws, "");
            w.write(reconnect_at[next_reconnect], RecordKind::connection_begin, Transport::ws, "");
            ++next_reconnect;
        }
        w.write(at, RecordKind::message, Transport::ws, text);
        w.flush();
    }
    if (finish) w.finish();
}

std::string ping(int n) { return R"({"type":"ping","n":)" + std::to_string(n) + "}"; }

// A recorded reconnection: the recorder marks both connections with their gap, and a replay
// goes on over its one connection with the second's messages after the first's.
TEST(RecordReplay, ReconnectionReplaysBothConnectionsInOrder) {
    TempDir dir;
    {
        ServerConfig ws;
        ws.market.symbols = 20;
        ws.timing.update_interval = 10ms;
        ws.close_after = 5;
        const Feed live(Transport::ws, ws, {});
        RecorderConfig c;
        c.file = dir.file("two");
        c.from = live.url();
        c.reconnect_delay = 200ms;
        Recorder recorder(c);
        ASSERT_TRUE(
            within(30s, [&] { return recorder.progress().connections >= 2 && !recorder.progress().connected; }));
        recorder.stop();
        const auto records = records_of(c.file);
        std::vector<RecordKind> kinds;
        for (const Record& r : records)
            if (kinds.empty() || r.kind != kinds.back()) kinds.push_back(r.kind);
        ASSERT_GE(kinds.size(), 6u);
        EXPECT_EQ(
            std::vector<RecordKind>(kinds.begin(), kinds.begin() + 6),
            (std::vector<RecordKind>{RecordKind::connection_begin, RecordKind::message, RecordKind::connection_end,
                                     RecordKind::connection_begin, RecordKind::message, RecordKind::connection_end}));
        for (std::size_t i = 1; i < records.size(); ++i) EXPECT_LE(records[i - 1].at, records[i].at);
        const auto summary = summarize_recording(c.file);
        ASSERT_GE(summary.connections.size(), 2u);
        EXPECT_EQ(summary.connections[0].messages, 6u);  // 5 and the close's empty reason
        EXPECT_GE(summary.connections[1].begin - summary.connections[0].end, 200ms);
    }

    const std::string file = dir.file("hand-made");
    write_recording(file, {{10ms, ping(1)}, {20ms, ping(2)}, {400ms, ping(3)}, {410ms, ping(4)}}, {300ms});
    for (const Transport served : {Transport::ws, Transport::quic}) {
        SCOPED_TRACE("replayed over " + name(served));
        const Feed replay = replay_feed(served, file, 1);
        Client replayed(served, replay.port());
        ASSERT_TRUE(within(30s, [&] { return replayed.count() >= 4; }));
        EXPECT_EQ(replayed.texts(), (std::vector<std::string>{ping(1), ping(2), ping(3), ping(4)}));
        const auto at = replayed.arrivals();
        EXPECT_GT(at[2] - at[1], at[1] - at[0]);  // the recorded pause between the connections
        EXPECT_EQ(replayed.connections(), 1);
        EXPECT_EQ(replayed.ended(), 0);
    }
}

// Gaps divided by --speed: a gap four times as long stays the longer, and none is shorter than
// it should be; at speed 0 a recording of half a minute comes at once.
TEST(RecordReplay, SpeedDividesTheRecordedGaps) {
    TempDir dir;
    const std::string file = dir.file("gaps");
    write_recording(file, {{0ms, ping(1)}, {200ms, ping(2)}, {1000ms, ping(3)}});
    {
        const Feed replay = replay_feed(Transport::ws, file, 2);
        Client replayed(Transport::ws, replay.port());
        ASSERT_TRUE(within(30s, [&] { return replayed.count() >= 3; }));
        const auto at = replayed.arrivals();
        EXPECT_GT(at[2] - at[1], 2 * (at[1] - at[0]));  // 400 ms against 100 ms
        // The server starts the replay before the client learns that the handshake is done.
        EXPECT_GE(at[2] - replayed.connected_at(), 450ms);
    }
    const std::string long_file = dir.file("long");
    write_recording(long_file, {{0ms, ping(1)}, {30s, ping(2)}});
    for (const Transport served : {Transport::ws, Transport::quic}) {
        SCOPED_TRACE("replayed over " + name(served));
        const Feed replay = replay_feed(served, long_file, 0);
        Client replayed(served, replay.port());
        EXPECT_TRUE(within(15s, [&] { return replayed.count() >= 2; }));
    }
}

// After its last message a QUIC replay keeps the connection alive with PINGs: a client whose idle
// time-out is 3 s stays connected for 10 s of silence.
TEST(RecordReplay, QuicReplayStaysConnectedAfterItsLastMessage) {
    TempDir dir;
    const std::string file = dir.file("one");
    write_recording(file, {{0ms, ping(1)}});
    const Feed replay = replay_feed(Transport::quic, file, 1);
    Client replayed(Transport::quic, replay.port(), 3s);
    ASSERT_TRUE(within(30s, [&] { return replayed.count() == 1 && replayed.connected(); }));
    EXPECT_TRUE(holds_for(10s, [&] { return replayed.connected() && replayed.ended() == 0; }));
}

// The fault modes that fit a replay act on it: the injected texts after its first message, and
// the close after as many messages as asked for.
TEST(RecordReplay, FaultsActOnTheReplay) {
    TempDir dir;
    const std::string file = dir.file("pings");
    write_recording(file, {{0ms, ping(1)}, {1ms, ping(2)}, {2ms, ping(3)}, {3ms, ping(4)}});
    ServerConfig ws;
    ws.replay = ReplaySource{file, 0};
    ws.close_after = 3;
    ws.after_snapshot.push_back({Inject::Kind::text, "no feed message"});
    QuicServerConfig quic;
    quic.replay = ws.replay;
    quic.faults.close_after = 2;
    quic.faults.empty_stream = true;
    const struct {
        Transport served;
        std::vector<std::string> texts;  // a WebSocket close hands its (empty) reason on
    } cases[] = {
        {Transport::ws, {ping(1), "no feed message", ping(2), ""}},
        {Transport::quic, {ping(1), "", ping(2)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("replayed over " + name(c.served));
        const Feed replay(c.served, ws, quic);
        Client replayed(c.served, replay.port());
        ASSERT_TRUE(within(30s, [&] { return replayed.ended() == 1; }));
        EXPECT_EQ(replayed.texts(), c.texts);
    }
}

// A recording cut inside its last record is served up to the record before.
TEST(RecordReplay, CutRecordingIsServedToItsLastWholeRecord) {
    TempDir dir;
    const std::string whole = dir.file("whole");
    // Not to be compressed away: the cut below falls inside its record.
    std::string big(100'000, 'a');
    for (std::size_t i = 0, x = 1; i < big.size(); ++i, x = x * 1103515245 + 12345)
        big[i] = static_cast<char>('a' + (x >> 16) % 26);
    write_recording(whole, {{0ms, ping(1)}, {10ms, ping(2)}, {20ms, R"({"type":"ping","pad":")" + big + "\"}"}}, {},
                    false);
    const std::string bytes = slurp(whole);
    const std::string file = dir.file("cut");
    std::ofstream(file, std::ios::binary) << bytes.substr(0, bytes.size() - 100);
    EXPECT_EQ(summarize_recording(file).messages, 2u);
    EXPECT_TRUE(summarize_recording(file).cut);
    for (const Transport served : {Transport::ws, Transport::quic}) {
        SCOPED_TRACE("replayed over " + name(served));
        const Feed replay = replay_feed(served, file, 0);
        Client replayed(served, replay.port());
        ASSERT_TRUE(within(30s, [&] { return replayed.count() >= 2; }));
        EXPECT_TRUE(holds_for(500ms, [&] { return replayed.count() == 2 && replayed.connected(); }));
    }
}

}  // namespace
}  // namespace varediz::sim

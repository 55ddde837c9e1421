// The feed server going wrong, over both transports. After each fault the server is replaced by
// a healthy one on the same port, and the client must be connected to it again, with the store
// holding exactly that server's snapshot and the process's descriptors and memory back where
// they were before the fault.
#include <gtest/gtest.h>

#include <malloc.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "feed/feed.hpp"
#include "feed_runtime.hpp"
#include "model/message.hpp"
#include "sim/market.hpp"
#include "sim/pki.hpp"
#include "sim/quic_server.hpp"
#include "sim/server.hpp"

namespace varediz::feed {
namespace {

using namespace std::chrono_literals;
using fixtures::holds_for;
using fixtures::within;
using Clock = std::chrono::steady_clock;

enum class Transport { ws, quic };

enum class Fault {
    cut_mid_message,  // the server dies halfway through a large message
    reset,            // TCP RST; a QUIC close with a transport error
    stall,            // handshake (and key) accepted, then nothing
    flood,            // messages far faster than the client applies them
    garbage,          // random bytes instead of a handshake
    close_at_once,    // every connection closed right after its snapshot
};

constexpr std::size_t kFloodBytes = 64 * 1024;
constexpr std::size_t kReconnectCycles = 200;
constexpr std::size_t kMiB = std::size_t{1} << 20;
// Growth allowed while flooded: buffering the flood instead would take gigabytes.
constexpr std::size_t kFloodGrowth = 200 * kMiB;
// Left over after a fault, once the allocator has handed back what it keeps.
constexpr std::size_t kSettledGrowth = 16 * kMiB;
// Under AddressSanitizer freed memory waits in quarantine, and ThreadSanitizer's allocator and
// shadow keep what they took: resident memory says nothing then.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kMemoryMeasured = false;
#else
constexpr bool kMemoryMeasured = true;
#endif
constexpr auto kQuicIdle = 1500ms;  // how soon the QUIC client notices a server that went silent

std::size_t open_descriptors() {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
    return n;
}

std::size_t resident_bytes() {
    // Freed memory the allocator still holds is not the client's.
    ::malloc_trim(0);
    std::ifstream statm("/proc/self/statm");
    std::size_t size = 0, resident = 0;
    statm >> size >> resident;
    return resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

const sim::TestPki& loopback_pki() {
    static const auto pki = sim::make_test_pki({"127.0.0.1"});
    return pki;
}

sim::MarketConfig small_market() {
    sim::MarketConfig market;
    market.symbols = 40;
    return market;
}

std::string healthy_snapshot() { return sim::Market(small_market()).snapshot(); }

// Either server sending the snapshot of a small market and nothing after it.
template <class Config>
Config quiet(std::uint16_t port) {
    Config c;
    c.port = port;
    c.market = small_market();
    c.timing.update_interval = 0ms;
    c.timing.afterhours_interval = 0ms;
    c.timing.ping_interval = 0ms;
    return c;
}

sim::ServerConfig ws_config(std::optional<Fault> fault, std::uint16_t port) {
    auto c = quiet<sim::ServerConfig>(port);
    if (!fault) return c;
    switch (*fault) {
    case Fault::cut_mid_message: c.abort = sim::ServerConfig::Abort::mid_message; break;
    case Fault::reset: c.abort = sim::ServerConfig::Abort::reset; break;
    case Fault::stall: c.stall = true; break;
    case Fault::flood: c.flood_bytes = kFloodBytes; break;
    case Fault::garbage: c.garbage = true; break;
    case Fault::close_at_once: c.close_after = 1; break;
    }
    return c;
}

sim::QuicServerConfig quic_config(std::optional<Fault> fault, std::uint16_t port) {
    auto c = quiet<sim::QuicServerConfig>(port);
    c.tls_cert_pem = loopback_pki().cert_pem;
    c.tls_key_pem = loopback_pki().key_pem;
    if (!fault) return c;
    switch (*fault) {
    case Fault::cut_mid_message: c.faults.cut_mid_message = true; break;
    case Fault::reset: c.faults.transport_error = true; break;
    case Fault::stall: c.faults.stall = true; break;
    case Fault::flood: c.faults.flood_bytes = kFloodBytes; break;
    case Fault::garbage: c.faults.garbage = true; break;
    case Fault::close_at_once: c.faults.close_after = 1; break;
    }
    return c;
}

// The client against a server of its transport that the test replaces at will on one port.
class Bench {
public:
    explicit Bench(Transport transport) : transport_(transport) {
        serve(std::nullopt);
        if (transport_ == Transport::ws) {
            WsOptions options;
            options.reconnect_delay = 5ms;
            options.on_message = sink();
            runtime_.emplace(run_ws_feed("ws://127.0.0.1:" + std::to_string(port_) + "/api/ws/scanner", store_,
                                         std::move(options)));
        } else {
            QuicOptions options;
            options.trust = {false, loopback_pki().ca_pem};
            options.reconnect_delay = 5ms;
            options.idle_timeout = kQuicIdle;
            options.on_message = sink();
            options.on_attempt_end = [this](std::string_view) { ++attempts_ended_; };
            runtime_.emplace(run_quic_feed("quic://127.0.0.1:" + std::to_string(port_), "k", store_,
                                           std::move(options)));
        }
    }

    // Stops the server there is, the port closing with it, and starts another on the same port.
    void serve(std::optional<Fault> fault) {
        ws_.reset();
        quic_.reset();
        if (transport_ == Transport::ws)
            ws_ = std::make_unique<sim::Server>(ws_config(fault, port_));
        else
            quic_ = std::make_unique<sim::QuicServer>(quic_config(fault, port_));
        port_ = ws_ ? ws_->port() : quic_->port();
    }

    bool connected() const {
        std::lock_guard guard(store_->mutex);
        return store_->state.connected;
    }
    // Connections the client began with the present server (WebSocket), or attempts it ended (QUIC).
    std::size_t attempts() const { return ws_ ? ws_->accepted() : attempts_ended_.load(); }
    // Handshakes (WebSocket) or keys (QUIC) the present server has taken.
    std::size_t handshakes() const { return ws_ ? ws_->requests().size() : quic_->auth_lines().size(); }
    std::size_t snapshots() const { return snapshots_; }
    std::size_t large_texts() const { return large_texts_; }
    std::int64_t seq_volume() const {
        std::lock_guard guard(store_->mutex);
        const auto* row = store_->state.rows.find("SEQ");
        return row ? row->vol : -1;
    }
    // The store holds the healthy server's snapshot and nothing else.
    bool holds_the_snapshot() const {
        static const auto expected = [] {
            std::map<std::string, model::SymbolRow> rows;
            const auto message = model::decode_message(healthy_snapshot());
            for (const auto& row : std::get<model::Snapshot>(message.value()).symbols) rows[row.sym] = row;
            return rows;
        }();
        std::lock_guard guard(store_->mutex);
        const auto& rows = store_->state.rows;
        if (rows.size() != expected.size() || !store_->state.ah_rows.empty()) return false;
        for (const auto& row : rows)
            if (const auto it = expected.find(row.sym); it == expected.end() || it->second != row) return false;
        return true;
    }
    // Each message then waits a little: the client applies far fewer than a flood brings.
    void slow_down(bool slow) { slow_ = slow; }

private:
    MessageSink sink() {
        return [this](std::string_view text) {
            if (slow_) std::this_thread::sleep_for(1ms);
            model::handle_message(store_, text);
            if (text == snapshot_) ++snapshots_;
            if (text.size() > kMiB) ++large_texts_;
        };
    }

    Transport transport_;
    std::uint16_t port_ = 0;
    std::unique_ptr<sim::Server> ws_;
    std::unique_ptr<sim::QuicServer> quic_;
    const std::string snapshot_ = healthy_snapshot();
    model::StoreHandle store_ = model::make_store(50);
    std::atomic<std::size_t> snapshots_ = 0, large_texts_ = 0, attempts_ended_ = 0;
    std::atomic<bool> slow_ = false;
    std::optional<fixtures::FeedRuntime> runtime_;
};

// Connected to a healthy server whose snapshot, sent after `snapshots_before`, fills the store.
bool settled_on_a_healthy_server(const Bench& bench, std::size_t snapshots_before) {
    return within(20s, [&] {
        return bench.connected() && bench.snapshots() > snapshots_before && bench.holds_the_snapshot();
    });
}

// Every case applies to both transports.
struct Case {
    const char* name;
    Fault fault;
};

const char* name_of(Transport t) { return t == Transport::ws ? "WebSocket" : "QUIC"; }

TEST(FeedFaults, ClientRecoversWithTheStoreExactAndNothingLeaked) {
    const Case cases[] = {
        {"server dies halfway through a large message", Fault::cut_mid_message},
        {"connection reset", Fault::reset},
        {"server accepts, then stalls", Fault::stall},
        {"flood faster than the client applies it", Fault::flood},
        {"random bytes instead of a handshake", Fault::garbage},
        {"closed at once, many times in a row", Fault::close_at_once},
    };
    for (const Transport transport : {Transport::ws, Transport::quic}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(name_of(transport)) + ": " + c.name);
            Bench bench(transport);
            ASSERT_TRUE(settled_on_a_healthy_server(bench, 0));
            // Give the first connection's lazy allocations (TLS, the resolver) time to be made.
            std::this_thread::sleep_for(200ms);
            const std::size_t descriptors = open_descriptors();
            const std::size_t memory = resident_bytes();

            bench.serve(c.fault);
            const std::size_t attempts = bench.attempts();
            const std::size_t snapshots = bench.snapshots();
            switch (c.fault) {
            case Fault::cut_mid_message:
            case Fault::reset:
                // Each connection ends and the next one meets the same fault.
                EXPECT_TRUE(within(20s, [&] { return bench.attempts() >= attempts + 2; })) << bench.attempts();
                EXPECT_EQ(bench.large_texts(), 0u);
                break;
            case Fault::garbage:
                EXPECT_TRUE(within(20s, [&] { return bench.attempts() >= attempts + 2; })) << bench.attempts();
                EXPECT_FALSE(bench.connected());
                EXPECT_EQ(bench.snapshots(), snapshots);
                break;
            case Fault::stall:
                ASSERT_TRUE(within(20s, [&] { return bench.connected() && bench.handshakes() == 1; }));
                EXPECT_TRUE(holds_for(300ms, [&] { return bench.connected() && bench.snapshots() == snapshots; }));
                break;
            case Fault::flood: {
                bench.slow_down(true);
                ASSERT_TRUE(within(20s, [&] { return bench.seq_volume() > 0; }));
                std::size_t peak = 0;
                for (const auto end = Clock::now() + 4s; Clock::now() < end; std::this_thread::sleep_for(100ms))
                    peak = std::max(peak, resident_bytes());
                if (kMemoryMeasured) {
                    EXPECT_LT(peak, memory + kFloodGrowth) << "grew by " << (peak - memory) / kMiB << " MiB";
                }
                // Still applying, and as far as the flood has come.
                const auto volume = bench.seq_volume();
                EXPECT_GT(volume, 100);
                EXPECT_TRUE(within(5s, [&] { return bench.seq_volume() > volume; }));
                bench.slow_down(false);
                break;
            }
            case Fault::close_at_once:
                EXPECT_TRUE(within(120s, [&] { return bench.snapshots() >= snapshots + kReconnectCycles; }))
                    << bench.snapshots() - snapshots;
                break;
            }

            const std::size_t snapshots_before = bench.snapshots();
            bench.serve(std::nullopt);
            ASSERT_TRUE(settled_on_a_healthy_server(bench, snapshots_before));
            EXPECT_TRUE(within(5s, [&] { return open_descriptors() == descriptors; }))
                << open_descriptors() << " descriptors open, " << descriptors << " before";
            const std::size_t after = resident_bytes();
            if (kMemoryMeasured) {
                EXPECT_LT(after, memory + kSettledGrowth) << "grew by " << (after - memory) / 1024 << " KiB";
            }
        }
    }
}

}  // namespace
}  // namespace varediz::feed

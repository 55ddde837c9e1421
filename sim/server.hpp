#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "sim/market.hpp"
#include "sim/replay.hpp"
#include "sim/schedule.hpp"

namespace varediz::sim {

// One frame or message sent right after the snapshot, for trying out how a client copes.
struct Inject {
    enum class Kind { text, binary, ping, pong };
    Kind kind = Kind::text;
    std::string payload;
    std::size_t frame_size = 0;  // split messages into frames of this size; 0 sends one frame
};

struct ServerConfig {
    std::string host = "127.0.0.1";
    std::uint16_t port = 0;  // 0: the system picks one
    // Both set (PEM texts): the server speaks wss.
    std::string tls_cert_pem;
    std::string tls_key_pem;

    MarketConfig market{};
    bool snapshot = true;
    FeedTiming timing{};

    std::vector<Inject> after_snapshot;
    bool binary = false;           // feed messages as binary frames
    std::size_t close_after = 0;   // close after this many data messages; 0: never
    std::string close_reason;      // reason text of that close
    bool stall = false;            // handshake, then send nothing at all
    // Reads nothing after the handshake and holds every connection open until the server
    // stops: the client's pongs and close go unanswered, and the close after `close_after`
    // messages is a bare close frame that waits for no answer.
    bool deaf = false;

    // How a connection goes wrong after the snapshot and the injected frames.
    enum class Abort {
        none,
        mid_message,  // half of a 4 MiB message, then the socket closes as if the server died
        reset,        // the connection is reset (RST)
    };
    Abort abort = Abort::none;
    std::size_t flood_bytes = 0;  // after the snapshot, burst messages of this size back to back for ever
    // After the snapshot, updates of `timing.update_size` symbols back to back for ever (from an
    // update_pool), as fast as the client reads, instead of on the update interval.
    bool flood_updates = false;
    bool garbage = false;         // random bytes instead of any answer to the client's handshake
    // A recording in place of the market: each connection gets all of it from its start, the
    // injected frames and the abort after its first message; then the connection stays quiet.
    std::optional<ReplaySource> replay;

    std::ostream* log = nullptr;   // one line per connection with its request target
};

// A feed server on its own thread. Starts listening in the constructor; stop() or the
// destructor drop every connection at once, as a server that goes away would.
class Server {
public:
    explicit Server(ServerConfig config);
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    std::uint16_t port() const noexcept;
    // The request target of every WebSocket handshake so far, in order.
    std::vector<std::string> requests() const;
    // The status code of every close a client sent, in order (not kept by a deaf server).
    std::vector<std::uint16_t> close_codes() const;
    // TCP connections accepted so far, whether or not a handshake followed.
    std::size_t accepted() const;
    // Data messages written so far over all connections, snapshots and injected ones included,
    // and their bytes.
    std::size_t messages_sent() const;
    std::size_t bytes_sent() const;
    void stop();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// The percent-decoded value of a query parameter in a request target; nullopt when absent.
std::optional<std::string> query_value(std::string_view target, std::string_view name);

}  // namespace varediz::sim

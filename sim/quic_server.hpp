#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "sim/market.hpp"
#include "sim/replay.hpp"
#include "sim/schedule.hpp"

namespace varediz::sim {

// What a QUIC feed server does wrong on purpose, for trying out how a client copes.
struct QuicFaults {
    bool reject_key = false;            // reply {"status":"error"} and send nothing more
    bool reply_without_line_feed = false;  // reply, then finish the auth stream before any line feed
    std::size_t reply_size = 0;         // pad the accepting reply to this many bytes before its line feed; 0: as is
    bool reply_crlf = false;            // end the reply with CR LF instead of LF
    bool never_answer = false;          // read datagrams and answer none of them

    // Streams sent once, right after the snapshot, each followed by the feed as usual.
    bool oversize_stream = false;  // announces 2,000,001 bytes and sends them
    bool empty_stream = false;     // announces 0 bytes
    bool short_stream = false;     // announces more bytes than it sends, then finishes
    bool doubled_stream = false;   // two length-prefixed messages on one stream

    std::size_t close_after = 0;   // close the connection after this many feed messages; 0: never
    // The client may open no stream of its own until this long after the handshake, when
    // MAX_STREAMS allows it one; 0: allowed from the start.
    std::chrono::milliseconds late_stream_credit{0};

    // The server going wrong as a whole.
    bool stall = false;            // accept the key, then send nothing at all
    bool garbage = false;          // answer every datagram with as many random bytes
    bool cut_mid_message = false;  // after the snapshot, half of a large message, then the connection is
                                   // forgotten without a close, as if the server died
    bool transport_error = false;  // once the snapshot is delivered, close with a transport error
    std::size_t flood_bytes = 0;   // after the snapshot, burst messages of this size as fast as the
                                   // client's credit allows, for ever
};

// Many small messages at once, for checking that flow-control credit keeps coming back: after
// the snapshot, `count` update messages sent as fast as the client's limits allow, the i-th
// (from 1) holding one valid row for the symbol "SEQ" whose "vol" is i, padded by an ignored
// member to `bytes` bytes.
struct QuicBurst {
    std::size_t count = 0;
    std::size_t bytes = 0;
};

struct QuicServerConfig {
    std::string host = "127.0.0.1";  // "::1" serves IPv6
    std::uint16_t port = 0;          // 0: the system picks one
    // PEM texts of the certificate chain and its key; required.
    std::string tls_cert_pem;
    std::string tls_key_pem;

    MarketConfig market{};
    bool snapshot = true;
    FeedTiming timing{};

    // After the snapshot, updates of `timing.update_size` symbols (from an update_pool) as fast as the
    // client's credit allows, for ever.
    bool flood_updates = false;
    QuicFaults faults{};
    QuicBurst burst{};
    // A recording in place of the market: each connection gets all of it from its start, the
    // fault streams after its first message; then the connection stays up, kept alive by PINGs.
    std::optional<ReplaySource> replay;
    std::ostream* log = nullptr;  // one line per connection with the API key it sent
};

// A QUIC feed server on its own thread: ALPN "kelvane-scanner", the authentication line on the
// client's first bidirectional stream, then every feed message on a unidirectional stream of
// its own behind a 4-byte big-endian length. Starts listening in the constructor; stop() or the
// destructor drop every connection at once, as a server that goes away would.
class QuicServer {
public:
    explicit QuicServer(QuicServerConfig config);
    ~QuicServer();
    QuicServer(const QuicServer&) = delete;
    QuicServer& operator=(const QuicServer&) = delete;

    std::uint16_t port() const noexcept;
    // Every authentication line received so far (without its line feed), in order.
    std::vector<std::string> auth_lines() const;
    // Feed messages sent so far over all connections (streams of the fault modes not counted),
    // and their bytes without the length prefix.
    std::size_t messages_sent() const;
    std::size_t bytes_sent() const;
    // Feed messages the client has acknowledged in full, or stopped, so far over all connections.
    std::size_t messages_acknowledged() const;
    // Datagrams sent so far, and the system calls that sent them: a run of datagrams goes in
    // one call where the kernel segments it (GSO).
    std::size_t datagrams_sent() const;
    std::size_t sends() const;
    void stop();
    // Closes every connection with a CONNECTION_CLOSE, as a server shutting down in order does,
    // so that clients learn of it at once instead of at their idle time-out; then stops.
    void shut_down();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace varediz::sim

#pragma once

#include <ngtcp2/ngtcp2.h>
#include <ngtcp2/ngtcp2_crypto.h>

#include <gnutls/gnutls.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/steady_timer.hpp>

#include "feed/endpoints.hpp"
#include "feed/feed.hpp"
#include "feed/quic_framing.hpp"

namespace varediz::feed {

// A failure that ends a connection attempt; what() is its text.
class QuicError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One QUIC connection to the feed server with everything it owns: the GnuTLS session, the
// ngtcp2 connection, a UDP socket and the timer for expiry and retransmission. ngtcp2 is not
// thread-safe, so the object lives on one strand and every call into ngtcp2 is made there.
// The ngtcp2 callbacks only record what happened; two loops read packets and run the timer,
// and the session waits with wait_for() until what it needs was recorded.
//
// Flow control follows what the feed has taken: a stream's window moves as its bytes are
// framed, the connection's as received bytes stop being held here, and the server may open
// one more stream for each one finished.
class QuicConnection {
public:
    using Clock = std::chrono::steady_clock;

    // Sets up TLS 1.3 with the one ALPN and the server's name or address to verify, binds a
    // new UDP socket of the target's family and starts the handshake. Throws QuicError.
    QuicConnection(const boost::asio::any_io_executor& strand, const QuicTarget& target, const QuicOptions& options);
    // Sends a CONNECTION_CLOSE when the connection still stands (best effort), then frees it all.
    ~QuicConnection();
    QuicConnection(const QuicConnection&) = delete;
    QuicConnection& operator=(const QuicConnection&) = delete;

    // Runs `session` while reading datagrams and running the timer beside it, and ends with
    // its outcome once the loops have stopped too.
    boost::asio::awaitable<void> run(boost::asio::awaitable<void> session);

    // For the session, the one way it waits: sends what is due, then waits for the loops' news
    // until `ready()` holds (true) or `until` passes (false). A connection that is gone first
    // ends the wait with QuicError: `failed` followed by why.
    template <class Ready>
    boost::asio::awaitable<bool> wait_for(Ready ready, std::string_view failed,
                                          Clock::time_point until = Clock::time_point::max()) {
        for (;;) {
            if (ready()) co_return true;
            if (failure_) throw QuicError(std::string(failed) + *failure_);
            if (Clock::now() >= until) co_return false;
            co_await wait(until);
        }
    }

    bool handshake_done() const noexcept { return handshake_done_; }
    // When the handshake limit, counted from the start of the connection, runs out.
    Clock::time_point handshake_deadline() const noexcept { return handshake_deadline_; }
    // The server's choice of application protocol, when it is not ours.
    std::optional<std::string> alpn_error() const;

    // Opens the bidirectional authentication stream and queues `message` on it; the sending
    // side stays open. False while the server allows no stream of ours yet, or the connection
    // is gone. Throws QuicError.
    bool open_auth_stream(const std::string& message);
    // The authentication stream's bytes, once it is open.
    AuthExchange& auth() noexcept { return *auth_; }

    // Hands the bytes of the current feed stream received so far to `framer`, with its end.
    StreamFramer::State frame_current_stream(StreamFramer& framer);
    // Done with the current feed stream: the rest of it is refused and the next one is current.
    void finish_current_stream();

private:
    struct CredentialsFree {
        void operator()(gnutls_certificate_credentials_t c) const noexcept { gnutls_certificate_free_credentials(c); }
    };
    struct SessionFree {
        void operator()(gnutls_session_t s) const noexcept { gnutls_deinit(s); }
    };
    struct ConnFree {
        void operator()(ngtcp2_conn* c) const noexcept { ngtcp2_conn_del(c); }
    };

    static int on_handshake_completed(ngtcp2_conn*, void* self) noexcept;
    static int on_bidi_streams(ngtcp2_conn*, std::uint64_t max_streams, void* self) noexcept;
    static int on_recv_stream_data(ngtcp2_conn*, std::uint32_t flags, std::int64_t id, std::uint64_t offset,
                                   const std::uint8_t* data, std::size_t size, void* self, void*) noexcept;
    static int on_stream_open(ngtcp2_conn*, std::int64_t id, void* self) noexcept;
    static int on_stream_reset(ngtcp2_conn*, std::int64_t id, std::uint64_t final_size, std::uint64_t code,
                               void* self, void*) noexcept;
    static int on_stream_close(ngtcp2_conn*, std::uint32_t flags, std::int64_t id, std::uint64_t code, void* self,
                               void*) noexcept;

    void setup_tls(const QuicTarget& target, const TlsTrust& trust);
    void setup_connection(std::chrono::milliseconds idle_timeout, const ngtcp2_mem* allocator);
    void give_back(std::uint64_t bytes);
    boost::asio::awaitable<void> wait(Clock::time_point until);
    boost::asio::awaitable<void> session_then_stop(boost::asio::awaitable<void> session, std::exception_ptr& outcome);
    boost::asio::awaitable<void> receive_loop();
    boost::asio::awaitable<void> expiry_loop();
    void loop_failed() noexcept;
    void read_datagrams();
    void after_io();
    void flush();
    void send(const std::uint8_t* data, std::size_t size);
    void arm_timer();
    void fail(int liberr);

    boost::asio::ip::udp::socket socket_;
    boost::asio::steady_timer timer_;   // ngtcp2's next expiry
    boost::asio::steady_timer signal_;  // cancelled to wake wait()
    bool stopping_ = false;             // the session has ended: the loops stop
    boost::asio::ip::udp::endpoint local_;
    boost::asio::ip::udp::endpoint remote_;
    ngtcp2_path path_{};
    ngtcp2_crypto_conn_ref conn_ref_{};
    std::unique_ptr<gnutls_certificate_credentials_st, CredentialsFree> credentials_;
    std::unique_ptr<gnutls_session_int, SessionFree> session_;
    std::unique_ptr<ngtcp2_conn, ConnFree> conn_;
    ngtcp2_ccerr close_error_{};
    std::array<std::uint8_t, 65536> rx_{};  // one read: a datagram, or a run of them (GRO)
    bool gro_ = false;
    std::array<std::uint8_t, 1500> tx_{};
    std::uint64_t armed_expiry_ = 0;

    Clock::time_point handshake_deadline_;
    bool handshake_done_ = false;
    std::uint64_t bidi_streams_ = 0;  // how many bidirectional streams the server allows us
    std::optional<std::string> failure_;
    bool close_silently_ = false;  // the peer is gone or will not listen: no CONNECTION_CLOSE

    std::int64_t auth_id_ = -1;
    std::optional<AuthExchange> auth_;

    FeedStreams feed_;
};

}  // namespace varediz::feed

#include "feed/quic_connection.hpp"

#include <ngtcp2/ngtcp2_crypto_gnutls.h>

#include <gnutls/crypto.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <string_view>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "feed/tls_trust.hpp"
#include "feed/udp_runs.hpp"

namespace varediz::feed {

namespace {

namespace net = boost::asio;
using udp = boost::asio::ip::udp;

// The transport settings, all set here rather than left to the library's defaults.
constexpr std::uint64_t kStreamWindow = 1'250'000;
constexpr int kReceiveBuffer = 4 << 20;
constexpr std::uint64_t kPeerStreams = 100;
// Later streams wait for their turn with their data held here, within their own windows, which
// only move for the stream being framed. The connection's window covers all of those windows,
// so data held for later streams can never use up the credit the current stream still needs.
constexpr std::uint64_t kConnectionWindow = kPeerStreams * kStreamWindow;
constexpr auto kInitialRtt = std::chrono::milliseconds(333);
// Datagrams read in one turn before the timer and the session get theirs: a few reads of a
// run of them (GRO gives up to 64 in one read), about 0.2 MB.
constexpr int kDatagramsPerTurn = 128;

// TLS 1.3 only, with every cipher suite QUIC can use: AES-128-CCM too, for a server that
// insists on it (the simulator, which only has to meet this client, leaves it out).
constexpr const char* kPriority =
    "NORMAL:-VERS-ALL:+VERS-TLS1.3:-CIPHER-ALL:+AES-128-GCM:+AES-256-GCM:+CHACHA20-POLY1305:+AES-128-CCM:"
    "%DISABLE_TLS13_COMPAT_MODE";

ngtcp2_tstamp now() noexcept {
    return static_cast<ngtcp2_tstamp>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                          std::chrono::steady_clock::now().time_since_epoch())
                                          .count());
}

std::uint64_t nanoseconds(std::chrono::milliseconds ms) noexcept {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(ms).count());
}

void check_tls(int rv, const char* what) {
    if (rv < 0) throw QuicError(std::string(what) + ": " + gnutls_strerror(rv));
}

bool random_bytes(std::uint8_t* dest, std::size_t size) noexcept {
    return gnutls_rnd(GNUTLS_RND_RANDOM, dest, size) == 0;
}

// ngtcp2's random callback has no way to fail; it only pads and jitters.
void on_rand(std::uint8_t* dest, std::size_t size, const ngtcp2_rand_ctx*) noexcept { (void)random_bytes(dest, size); }

int on_new_connection_id(ngtcp2_conn*, ngtcp2_cid* cid, std::uint8_t* token, std::size_t size, void*) noexcept {
    if (!random_bytes(cid->data, size) || !random_bytes(token, NGTCP2_STATELESS_RESET_TOKENLEN))
        return NGTCP2_ERR_CALLBACK_FAILURE;
    cid->datalen = size;
    return 0;
}

}  // namespace

QuicConnection::QuicConnection(const net::any_io_executor& strand, const QuicTarget& target,
                               const QuicOptions& options)
    : socket_(strand),
      timer_(strand),
      signal_(strand),
      remote_(target.address, target.port),
      handshake_deadline_(std::chrono::steady_clock::now() + options.idle_timeout) {
    // A socket of the target's own family, so that IPv6 targets are reachable too.
    const udp protocol = target.address.is_v6() ? udp::v6() : udp::v4();
    boost::system::error_code ec;
    socket_.open(protocol, ec);
    if (!ec) socket_.bind(udp::endpoint(protocol, 0), ec);
    if (!ec) socket_.connect(remote_, ec);
    if (!ec) local_ = socket_.local_endpoint(ec);
    if (!ec) socket_.non_blocking(true, ec);
    if (ec) throw QuicError("UDP socket: " + ec.message());
    // The default receive buffer (about 200 KiB) overflows while a burst of datagrams waits for
    // the strand, and every drop shrinks the server's congestion window. The system caps the size
    // asked for (net.core.rmem_max); a smaller buffer still works, so a refusal is ignored.
    boost::system::error_code ignored;
    socket_.set_option(udp::socket::receive_buffer_size(kReceiveBuffer), ignored);
    // A run of the server's datagrams can come in one read (GRO), each told apart by the
    // segment size the kernel gives; without it (an older kernel) each read takes one.
    gro_ = enable_udp_gro(socket_.native_handle());
    path_.local = {local_.data(), static_cast<ngtcp2_socklen>(local_.size())};
    path_.remote = {remote_.data(), static_cast<ngtcp2_socklen>(remote_.size())};

    setup_tls(target, options.trust);
    setup_connection(options.idle_timeout, options.allocator);
    flush();
}

void QuicConnection::setup_tls(const QuicTarget& target, const TlsTrust& trust) {
    gnutls_certificate_credentials_t credentials = nullptr;
    check_tls(gnutls_certificate_allocate_credentials(&credentials), "TLS credentials");
    credentials_.reset(credentials);
    if (auto error = add_trusted_roots(credentials, trust)) throw QuicError(*error);

    gnutls_session_t session = nullptr;
    check_tls(gnutls_init(&session, GNUTLS_CLIENT | GNUTLS_NO_END_OF_EARLY_DATA), "TLS session");
    session_.reset(session);
    if (ngtcp2_crypto_gnutls_configure_client_session(session) != 0) throw QuicError("TLS session: QUIC setup failed");
    check_tls(gnutls_priority_set_direct(session, kPriority, nullptr), "TLS priority");
    check_tls(gnutls_credentials_set(session, GNUTLS_CRD_CERTIFICATE, credentials), "TLS credentials");
    gnutls_datum_t alpn{reinterpret_cast<unsigned char*>(const_cast<char*>(kQuicAlpn.data())),
                        static_cast<unsigned>(kQuicAlpn.size())};
    check_tls(gnutls_alpn_set_protocols(session, &alpn, 1, GNUTLS_ALPN_MANDATORY), "ALPN");

    // The certificate must be valid for the name, or for a literal address through its IP
    // entries; a literal address is never sent as the server name.
    boost::system::error_code not_address;
    boost::asio::ip::make_address(target.server_name, not_address);
    if (not_address)
        check_tls(gnutls_server_name_set(session, GNUTLS_NAME_DNS, target.server_name.data(),
                                         target.server_name.size()),
                  "server name");
    gnutls_session_set_verify_cert(session, target.server_name.c_str(), 0);

    conn_ref_.get_conn = [](ngtcp2_crypto_conn_ref* ref) {
        return static_cast<QuicConnection*>(ref->user_data)->conn_.get();
    };
    conn_ref_.user_data = this;
    gnutls_session_set_ptr(session, &conn_ref_);
}

void QuicConnection::setup_connection(std::chrono::milliseconds idle_timeout, const ngtcp2_mem* allocator) {
    ngtcp2_callbacks callbacks{};
    callbacks.client_initial = ngtcp2_crypto_client_initial_cb;
    callbacks.recv_crypto_data = ngtcp2_crypto_recv_crypto_data_cb;
    callbacks.encrypt = ngtcp2_crypto_encrypt_cb;
    callbacks.decrypt = ngtcp2_crypto_decrypt_cb;
    callbacks.hp_mask = ngtcp2_crypto_hp_mask_cb;
    callbacks.recv_retry = ngtcp2_crypto_recv_retry_cb;
    callbacks.update_key = ngtcp2_crypto_update_key_cb;
    callbacks.delete_crypto_aead_ctx = ngtcp2_crypto_delete_crypto_aead_ctx_cb;
    callbacks.delete_crypto_cipher_ctx = ngtcp2_crypto_delete_crypto_cipher_ctx_cb;
    callbacks.get_path_challenge_data = ngtcp2_crypto_get_path_challenge_data_cb;
    callbacks.version_negotiation = ngtcp2_crypto_version_negotiation_cb;
    callbacks.rand = on_rand;
    callbacks.get_new_connection_id = on_new_connection_id;
    callbacks.handshake_completed = on_handshake_completed;
    callbacks.extend_max_local_streams_bidi = on_bidi_streams;
    callbacks.recv_stream_data = on_recv_stream_data;
    callbacks.stream_open = on_stream_open;
    callbacks.stream_reset = on_stream_reset;
    callbacks.stream_close = on_stream_close;

    ngtcp2_settings settings;
    ngtcp2_settings_default(&settings);
    settings.initial_ts = now();
    settings.initial_rtt = nanoseconds(kInitialRtt);
    // A server that trickles packets cannot hold the handshake longer than a silent one.
    settings.handshake_timeout = nanoseconds(idle_timeout);

    // No keep-alive: ngtcp2 sends none unless asked to.
    ngtcp2_transport_params params;
    ngtcp2_transport_params_default(&params);
    params.max_idle_timeout = nanoseconds(idle_timeout);
    params.initial_max_streams_bidi = kPeerStreams;
    params.initial_max_streams_uni = kPeerStreams;
    params.initial_max_stream_data_bidi_local = kStreamWindow;
    params.initial_max_stream_data_bidi_remote = kStreamWindow;
    params.initial_max_stream_data_uni = kStreamWindow;
    params.initial_max_data = kConnectionWindow;

    ngtcp2_cid dcid;
    ngtcp2_cid scid;
    dcid.datalen = NGTCP2_MIN_INITIAL_DCIDLEN;
    scid.datalen = 8;
    if (!random_bytes(dcid.data, dcid.datalen) || !random_bytes(scid.data, scid.datalen))
        throw QuicError("no random bytes for the connection IDs");

    ngtcp2_conn* conn = nullptr;
    const int rv = ngtcp2_conn_client_new(&conn, &dcid, &scid, &path_, NGTCP2_PROTO_VER_V1, &callbacks, &settings,
                                          &params, allocator, this);
    if (rv != 0) throw QuicError(std::string("QUIC connection: ") + ngtcp2_strerror(rv));
    conn_.reset(conn);
    ngtcp2_conn_set_tls_native_handle(conn, session_.get());
    ngtcp2_ccerr_default(&close_error_);
}

QuicConnection::~QuicConnection() {
    if (!conn_ || close_silently_ || ngtcp2_conn_in_closing_period(conn_.get()) ||
        ngtcp2_conn_in_draining_period(conn_.get()))
        return;
    if (!failure_) ngtcp2_ccerr_set_application_error(&close_error_, 0, nullptr, 0);
    ngtcp2_path_storage ps;
    ngtcp2_path_storage_zero(&ps);
    ngtcp2_pkt_info pi{};
    const auto n = ngtcp2_conn_write_connection_close(conn_.get(), &ps.path, &pi, tx_.data(), tx_.size(),
                                                      &close_error_, now());
    if (n > 0) send(tx_.data(), static_cast<std::size_t>(n));
}

net::awaitable<void> QuicConnection::run(net::awaitable<void> session) {
    using namespace net::experimental::awaitable_operators;
    // All three on the strand; `&&` ends once every one has ended. None of them throws, so
    // none is ever cancelled by the others.
    std::exception_ptr outcome;
    co_await (session_then_stop(std::move(session), outcome) && (receive_loop() && expiry_loop()));
    if (outcome) std::rethrow_exception(outcome);
}

net::awaitable<void> QuicConnection::session_then_stop(net::awaitable<void> session, std::exception_ptr& outcome) {
    try {
        co_await std::move(session);
    } catch (...) {
        outcome = std::current_exception();
    }
    // Nothing may touch the connection once the attempt is over: the loops are stopped, and
    // run() passes the outcome on only after they have ended.
    stopping_ = true;
    boost::system::error_code ignored;
    socket_.cancel(ignored);
    timer_.cancel();
}

void QuicConnection::loop_failed() noexcept {
    if (!failure_) failure_ = "the connection's loop failed";
    signal_.cancel();
}

net::awaitable<void> QuicConnection::receive_loop() {
    try {
        while (!failure_ && !stopping_) {
            co_await socket_.async_wait(udp::socket::wait_read, net::as_tuple(net::use_awaitable));
            if (stopping_) co_return;
            read_datagrams();
            after_io();
        }
    } catch (...) {
        loop_failed();
    }
}

net::awaitable<void> QuicConnection::expiry_loop() {
    try {
        while (!failure_ && !stopping_) {
            const auto waited = co_await timer_.async_wait(net::as_tuple(net::use_awaitable));
            if (stopping_) co_return;
            if (std::get<0>(waited)) continue;  // re-armed for another time
            armed_expiry_ = 0;
            if (const int rv = ngtcp2_conn_handle_expiry(conn_.get(), now()); rv != 0) fail(rv);
            after_io();
        }
    } catch (...) {
        loop_failed();
    }
}

net::awaitable<void> QuicConnection::wait(Clock::time_point until) {
    flush();
    if (failure_) co_return;
    signal_.expires_at(until);
    co_await signal_.async_wait(net::as_tuple(net::use_awaitable));
}

void QuicConnection::read_datagrams() {
    // Bounded, so that a flood of datagrams cannot hold off the timer; the loop's next wait
    // comes back at once for what is left.
    for (int datagrams = 0; datagrams < kDatagramsPerTurn && !failure_;) {
        // An error (such as a refusal reported for the connected socket) is left to the idle
        // time-out to judge, as a lost packet would be.
        const auto run = receive_udp_run(socket_.native_handle(), rx_.data(), rx_.size(), gro_);
        if (!run) return;
        const ngtcp2_tstamp received = now();
        for (std::size_t at = 0; at < run->size && !failure_; at += run->segment, ++datagrams) {
            ngtcp2_pkt_info pi{};
            const int rv = ngtcp2_conn_read_pkt(conn_.get(), &path_, &pi, rx_.data() + at,
                                                std::min(run->segment, run->size - at), received);
            if (rv != 0) fail(rv);
        }
        if (run->size == 0) ++datagrams;  // an empty datagram still counts towards the turn
    }
}

void QuicConnection::after_io() {
    flush();
    signal_.cancel();
}

void QuicConnection::give_back(std::uint64_t bytes) {
    if (bytes > 0 && !failure_) ngtcp2_conn_extend_max_offset(conn_.get(), bytes);
}

void QuicConnection::flush() {
    if (failure_) return;
    ngtcp2_path_storage ps;
    ngtcp2_path_storage_zero(&ps);
    ngtcp2_pkt_info pi{};
    bool offer = true;
    for (;;) {
        const std::string_view unsent = auth_ ? auth_->unsent() : std::string_view();
        const bool sending = offer && auth_id_ >= 0 && !unsent.empty();
        ngtcp2_vec data{reinterpret_cast<std::uint8_t*>(const_cast<char*>(unsent.data())), unsent.size()};
        ngtcp2_ssize taken = -1;
        const auto n = ngtcp2_conn_writev_stream(conn_.get(), &ps.path, &pi, tx_.data(), tx_.size(), &taken,
                                                 NGTCP2_WRITE_STREAM_FLAG_NONE, sending ? auth_id_ : -1,
                                                 sending ? &data : nullptr, sending ? 1 : 0, now());
        if (sending && (n == NGTCP2_ERR_STREAM_DATA_BLOCKED || n == NGTCP2_ERR_STREAM_SHUT_WR ||
                        n == NGTCP2_ERR_STREAM_NOT_FOUND)) {
            offer = false;  // the stream cannot take more now; other frames can still go
            continue;
        }
        if (n < 0) {
            fail(static_cast<int>(n));
            return;
        }
        if (taken > 0) auth_->sent(static_cast<std::size_t>(taken));
        if (n == 0) break;
        send(tx_.data(), static_cast<std::size_t>(n));
    }
    ngtcp2_conn_update_pkt_tx_time(conn_.get(), now());
    arm_timer();
}

void QuicConnection::send(const std::uint8_t* data, std::size_t size) {
    // A datagram the socket cannot take now counts as lost; QUIC sends it again.
    boost::system::error_code ignored;
    socket_.send(net::buffer(data, size), 0, ignored);
}

void QuicConnection::arm_timer() {
    const std::uint64_t expiry = ngtcp2_conn_get_expiry(conn_.get());
    if (expiry == armed_expiry_) return;
    armed_expiry_ = expiry;
    if (expiry == std::numeric_limits<std::uint64_t>::max())
        timer_.expires_at(std::chrono::steady_clock::time_point::max());
    else
        timer_.expires_at(std::chrono::steady_clock::time_point(
            std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::nanoseconds(expiry))));
}

void QuicConnection::fail(int liberr) {
    switch (liberr) {
    case NGTCP2_ERR_DRAINING: {
        const ngtcp2_ccerr& peer = *ngtcp2_conn_get_ccerr(conn_.get());
        std::string text = "connection closed by the server (error " + std::to_string(peer.error_code) + ")";
        if (peer.reasonlen > 0) text += ": " + std::string(reinterpret_cast<const char*>(peer.reason), peer.reasonlen);
        failure_ = std::move(text);
        close_silently_ = true;
        return;
    }
    case NGTCP2_ERR_IDLE_CLOSE:
        failure_ = "idle time-out";
        close_silently_ = true;
        return;
    case NGTCP2_ERR_HANDSHAKE_TIMEOUT:
        failure_ = "handshake time-out";
        close_silently_ = true;
        return;
    case NGTCP2_ERR_CRYPTO: {
        const auto alert = ngtcp2_conn_get_tls_alert(conn_.get());
        failure_ = std::string("TLS handshake failed: ") +
                   gnutls_alert_get_name(static_cast<gnutls_alert_description_t>(alert));
        ngtcp2_ccerr_set_tls_alert(&close_error_, alert, nullptr, 0);
        return;
    }
    default:
        failure_ = ngtcp2_strerror(liberr);
        ngtcp2_ccerr_set_liberr(&close_error_, liberr, nullptr, 0);
    }
}

std::optional<std::string> QuicConnection::alpn_error() const {
    gnutls_datum_t chosen{};
    if (gnutls_alpn_get_selected_protocol(session_.get(), &chosen) != 0)
        return std::string("the server chose no application protocol");
    const std::string_view name(reinterpret_cast<const char*>(chosen.data), chosen.size);
    if (name != kQuicAlpn) return "the server chose the application protocol " + std::string(name);
    return std::nullopt;
}

bool QuicConnection::open_auth_stream(const std::string& message) {
    if (failure_ || bidi_streams_ == 0) return false;
    std::int64_t id = -1;
    const int rv = ngtcp2_conn_open_bidi_stream(conn_.get(), &id, nullptr);
    if (rv == NGTCP2_ERR_STREAM_ID_BLOCKED) return false;
    if (rv != 0) throw QuicError(std::string("opening the authentication stream: ") + ngtcp2_strerror(rv));
    auth_id_ = id;
    auth_.emplace(message);
    flush();
    return true;
}

StreamFramer::State QuicConnection::frame_current_stream(StreamFramer& framer) {
    const std::size_t taken = feed_.frame_current(framer);
    // Taken in turn, the bytes are consumed: the stream's window and the connection's move on.
    if (taken > 0 && !failure_) {
        if (const int rv = ngtcp2_conn_extend_max_stream_offset(conn_.get(), feed_.current(), taken); rv != 0)
            fail(rv);
        give_back(taken);
    }
    return framer.state();
}

void QuicConnection::finish_current_stream() {
    const auto done = feed_.finish_current();
    give_back(done.discarded);
    if (failure_) return;
    // ngtcp2 gives back the connection credit of what it will now not pass on.
    if (done.refuse_rest)
        if (const int rv = ngtcp2_conn_shutdown_stream_read(conn_.get(), 0, done.id, 0); rv != 0) fail(rv);
    if (done.give_stream_count) ngtcp2_conn_extend_max_streams_uni(conn_.get(), 1);
    // The credit goes out now, while the handler works, not when the session next waits.
    flush();
}

int QuicConnection::on_handshake_completed(ngtcp2_conn*, void* self) noexcept {
    static_cast<QuicConnection*>(self)->handshake_done_ = true;
    return 0;
}

// After the handshake when the server allows any, and on each MAX_STREAMS that raises the limit.
int QuicConnection::on_bidi_streams(ngtcp2_conn*, std::uint64_t max_streams, void* self) noexcept {
    static_cast<QuicConnection*>(self)->bidi_streams_ = max_streams;
    return 0;
}

int QuicConnection::on_recv_stream_data(ngtcp2_conn*, std::uint32_t flags, std::int64_t id, std::uint64_t,
                                        const std::uint8_t* data, std::size_t size, void* user, void*) noexcept {
    auto& self = *static_cast<QuicConnection*>(user);
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const bool fin = (flags & NGTCP2_STREAM_DATA_FLAG_FIN) != 0;
    try {
        if (id == self.auth_id_) {
            // What is kept of the reply is small, so its credit goes back at once.
            self.auth_->received(bytes, fin);
            self.give_back(size);
        } else if (!self.feed_.received(id, bytes, fin)) {
            self.give_back(size);  // not a feed stream still to be read: dropped here
        }
    } catch (const std::bad_alloc&) {
        return NGTCP2_ERR_CALLBACK_FAILURE;
    }
    return 0;
}

int QuicConnection::on_stream_open(ngtcp2_conn*, std::int64_t id, void* user) noexcept {
    auto& self = *static_cast<QuicConnection*>(user);
    try {
        self.feed_.opened(id);
    } catch (const std::bad_alloc&) {
        return NGTCP2_ERR_CALLBACK_FAILURE;
    }
    return 0;
}

int QuicConnection::on_stream_reset(ngtcp2_conn*, std::int64_t id, std::uint64_t, std::uint64_t, void* user,
                                    void*) noexcept {
    auto& self = *static_cast<QuicConnection*>(user);
    try {
        if (id == self.auth_id_) self.auth_->reset();
        // A stream reset before any of its data came has no stream object in ngtcp2, which
        // then gives its stream count back by itself.
        self.feed_.reset(id);
    } catch (const std::bad_alloc&) {
        return NGTCP2_ERR_CALLBACK_FAILURE;
    }
    return 0;
}

int QuicConnection::on_stream_close(ngtcp2_conn*, std::uint32_t, std::int64_t id, std::uint64_t, void* user,
                                    void*) noexcept {
    auto& self = *static_cast<QuicConnection*>(user);
    if (id == self.auth_id_ && !self.auth_->finished()) self.auth_->reset();
    self.feed_.closed(id);
    return 0;
}

}  // namespace varediz::feed

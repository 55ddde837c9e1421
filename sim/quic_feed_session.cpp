#include "sim/quic_feed_session.hpp"

#include <ngtcp2/ngtcp2.h>
#include <ngtcp2/ngtcp2_crypto.h>
#include <ngtcp2/ngtcp2_crypto_gnutls.h>

#include <gnutls/crypto.h>
#include <gnutls/gnutls.h>

#include <boost/asio/steady_timer.hpp>

#include <algorithm>
#include <array>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <syncstream>

#include "feed/quic_protocol.hpp"
#include "sim/faults.hpp"
#include "sim/schedule.hpp"

namespace varediz::sim {

namespace {

namespace net = boost::asio;
using udp = QuicEndpoint::udp;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kCidLength = QuicEndpoint::kCidLength;
constexpr std::size_t kMaxDatagram = QuicEndpoint::kMaxDatagram;
constexpr ngtcp2_duration kIdleTimeout = 30 * NGTCP2_SECONDS;  // reaps clients that went away
// While this many messages wait for the client's credit, timed messages are not made at all.
constexpr std::size_t kQueueLimit = 4096;
constexpr std::uint64_t kCloseAfterError = 1;  // application error code of the close_after close
constexpr std::uint64_t kShutDownError = 0;    // and of the close when the server shuts down
// A flood keeps this many messages waiting beyond the streams the client allows.
constexpr std::size_t kFloodAhead = 16;
constexpr std::size_t kCutMessage = 1'900'000;  // the message cut_mid_message breaks off

ngtcp2_tstamp timestamp(Clock::time_point t) {
    return static_cast<ngtcp2_tstamp>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count());
}

Clock::time_point time_of(ngtcp2_tstamp ts) {
    return Clock::time_point(std::chrono::duration_cast<Clock::duration>(std::chrono::nanoseconds(ts)));
}

// A feed message behind its 4-byte big-endian length.
std::string framed(std::string_view text, std::size_t announced) {
    const auto prefix = feed::encode_length(static_cast<std::uint32_t>(announced));
    std::string out(prefix.begin(), prefix.end());
    out += text;
    return out;
}

std::string framed(std::string_view text) { return framed(text, text.size()); }

// The reasons a connection is closed for, as CONNECTION_CLOSE carries them.
ngtcp2_ccerr library_error(int liberr) {
    ngtcp2_ccerr error;
    ngtcp2_ccerr_set_liberr(&error, liberr, nullptr, 0);
    return error;
}

ngtcp2_ccerr application_error(std::uint64_t code) {
    ngtcp2_ccerr error;
    ngtcp2_ccerr_set_application_error(&error, code, nullptr, 0);
    return error;
}

struct Credentials {
    Credentials(const std::string& cert_pem, const std::string& key_pem) {
        if (cert_pem.empty() || key_pem.empty())
            throw std::invalid_argument("QUIC server: certificate and key required");
        check(gnutls_certificate_allocate_credentials(&cred), "credentials");
        const gnutls_datum_t cert{reinterpret_cast<unsigned char*>(const_cast<char*>(cert_pem.data())),
                                  static_cast<unsigned>(cert_pem.size())};
        const gnutls_datum_t key{reinterpret_cast<unsigned char*>(const_cast<char*>(key_pem.data())),
                                 static_cast<unsigned>(key_pem.size())};
        const int rv = gnutls_certificate_set_x509_key_mem(cred, &cert, &key, GNUTLS_X509_FMT_PEM);
        if (rv < 0) {
            gnutls_certificate_free_credentials(cred);
            check(rv, "certificate or key");
        }
    }
    ~Credentials() { gnutls_certificate_free_credentials(cred); }
    Credentials(const Credentials&) = delete;
    Credentials& operator=(const Credentials&) = delete;

    static void check(int rv, const char* what) {
        if (rv < 0) throw std::runtime_error(std::string("QUIC server: ") + what + ": " + gnutls_strerror(rv));
    }

    gnutls_certificate_credentials_t cred = nullptr;
};

// Refuses a client that offered no ALPN, which GnuTLS would let through.
int check_alpn(gnutls_session_t session, unsigned, unsigned, unsigned, const gnutls_datum_t*) {
    gnutls_datum_t chosen;
    if (gnutls_alpn_get_selected_protocol(session, &chosen) != 0) return GNUTLS_E_NO_APPLICATION_PROTOCOL;
    if (std::string_view(reinterpret_cast<const char*>(chosen.data), chosen.size) != feed::kQuicAlpn)
        return GNUTLS_E_NO_APPLICATION_PROTOCOL;
    return 0;
}

// What leaves on one stream: a feed message on a stream of its own, or the reply on the
// client's authentication stream. The bytes stay here until the stream closes, because
// ngtcp2 sends lost data again from the caller's buffer.
struct OutStream {
    std::string data;
    bool finish = true;  // FIN after the data
    bool feed = false;   // a feed message: counted, and counted for close_after once delivered
    bool cut = false;    // the connection is forgotten once half of this is written
    bool settled = false;  // counted as delivered: acknowledged in full, or stopped by the client
    std::size_t written = 0;
    std::size_t acked = 0;
    bool done = false;    // everything written, or the client asked to stop
    bool closed = false;  // ngtcp2 is through with it
    std::uint64_t blocked_round = 0;
};

struct Pending {
    std::string data;
    bool feed = true;
    bool cut = false;
};

}  // namespace

struct QuicFeed::State {
    explicit State(const QuicServerConfig& c) : config(c), credentials(c.tls_cert_pem, c.tls_key_pem) {}

    void note_auth(std::string line) {
        std::lock_guard guard(mutex);
        // The WebSocket server may write to the same log from its own thread.
        if (config.log) std::osyncstream(*config.log) << "AUTH " << line << std::endl;
        auth_lines.push_back(std::move(line));
    }

    const QuicServerConfig& config;
    Credentials credentials;
    mutable std::mutex mutex;
    std::vector<std::string> auth_lines;
    std::size_t messages_sent = 0;          // under the mutex
    std::size_t bytes_sent = 0;             // likewise
    std::size_t messages_acknowledged = 0;  // likewise
};

// One client, from its first Initial packet to the end.
class QuicFeed::Session : public QuicEndpoint::Session, public std::enable_shared_from_this<Session> {
public:
    Session(QuicEndpoint& endpoint, State& feed, const udp::endpoint& remote)
        : endpoint_(endpoint),
          feed_(feed),
          config_(feed.config),
          remote_(remote),
          expiry_(endpoint.io()),
          feed_timer_(endpoint.io()),
          credit_timer_(endpoint.io()),
          market_(connection_market(config_.market, config_.replay)) {}

    // Separate from the constructor so that the destructor frees what a failure leaves behind.
    void start(const ngtcp2_pkt_hd& hd) override {
        ngtcp2_cid scid;
        scid.datalen = kCidLength;
        random_bytes(scid.data, scid.datalen);

        ngtcp2_settings settings;
        ngtcp2_settings_default(&settings);
        settings.initial_ts = timestamp(Clock::now());

        ngtcp2_transport_params params;
        ngtcp2_transport_params_default(&params);
        params.initial_max_streams_bidi = config_.faults.late_stream_credit > std::chrono::milliseconds(0) ? 0 : 4;
        params.initial_max_streams_uni = 0;
        params.initial_max_stream_data_bidi_remote = 64 * 1024;
        params.initial_max_data = 1024 * 1024;
        params.max_idle_timeout = kIdleTimeout;
        params.disable_active_migration = 1;
        params.original_dcid = hd.dcid;
        params.original_dcid_present = 1;

        ngtcp2_callbacks callbacks{};
        callbacks.recv_client_initial = ngtcp2_crypto_recv_client_initial_cb;
        callbacks.recv_crypto_data = ngtcp2_crypto_recv_crypto_data_cb;
        callbacks.encrypt = ngtcp2_crypto_encrypt_cb;
        callbacks.decrypt = ngtcp2_crypto_decrypt_cb;
        callbacks.hp_mask = ngtcp2_crypto_hp_mask_cb;
        callbacks.update_key = ngtcp2_crypto_update_key_cb;
        callbacks.delete_crypto_aead_ctx = ngtcp2_crypto_delete_crypto_aead_ctx_cb;
        callbacks.delete_crypto_cipher_ctx = ngtcp2_crypto_delete_crypto_cipher_ctx_cb;
        callbacks.get_path_challenge_data = ngtcp2_crypto_get_path_challenge_data_cb;
        callbacks.version_negotiation = ngtcp2_crypto_version_negotiation_cb;
        callbacks.rand = [](std::uint8_t* dest, std::size_t size, const ngtcp2_rand_ctx*) {
            gnutls_rnd(GNUTLS_RND_RANDOM, dest, size);
        };
        callbacks.get_new_connection_id = on_new_cid;
        callbacks.handshake_completed = on_handshake_completed;
        callbacks.remove_connection_id = on_remove_cid;
        callbacks.recv_stream_data = on_stream_data;
        callbacks.acked_stream_data_offset = on_acked;
        callbacks.stream_close = on_stream_close;
        callbacks.stream_reset = [](ngtcp2_conn*, std::int64_t, std::uint64_t, std::uint64_t, void*, void*) {
            return 0;
        };

        ngtcp2_path path{
            {const_cast<sockaddr*>(endpoint_.local().data()),
             static_cast<ngtcp2_socklen>(endpoint_.local().size())},
            {remote_.data(), static_cast<ngtcp2_socklen>(remote_.size())},
            nullptr};
        if (ngtcp2_conn_server_new(&conn_, &hd.scid, &scid, &path, hd.version, &callbacks, &settings, &params, nullptr,
                                   this) != 0)
            throw std::runtime_error("QUIC server: connection");
        endpoint_.route(*this, scid);

        Credentials::check(gnutls_init(&tls_, GNUTLS_SERVER | GNUTLS_NO_AUTO_SEND_TICKET), "TLS session");
        // TLS 1.3 with the suites every QUIC client offers; the slow AES-128-CCM, which our
        // client offers as well, is never needed here.
        Credentials::check(gnutls_priority_set_direct(tls_,
                                                      "NORMAL:-VERS-ALL:+VERS-TLS1.3:-CIPHER-ALL:+AES-128-GCM:"
                                                      "+AES-256-GCM:+CHACHA20-POLY1305:%DISABLE_TLS13_COMPAT_MODE",
                                                      nullptr),
                           "TLS priority");
        gnutls_handshake_set_hook_function(tls_, GNUTLS_HANDSHAKE_CLIENT_HELLO, GNUTLS_HOOK_POST, check_alpn);
        if (ngtcp2_crypto_gnutls_configure_server_session(tls_) != 0)
            throw std::runtime_error("QUIC server: TLS for QUIC");
        ref_.get_conn = [](ngtcp2_crypto_conn_ref* ref) { return static_cast<Session*>(ref->user_data)->conn_; };
        ref_.user_data = this;
        gnutls_session_set_ptr(tls_, &ref_);
        Credentials::check(gnutls_credentials_set(tls_, GNUTLS_CRD_CERTIFICATE, feed_.credentials.cred),
                           "TLS credentials");
        gnutls_datum_t alpn{reinterpret_cast<unsigned char*>(const_cast<char*>(feed::kQuicAlpn.data())),
                            static_cast<unsigned>(feed::kQuicAlpn.size())};
        gnutls_alpn_set_protocols(tls_, &alpn, 1, GNUTLS_ALPN_MANDATORY);
        ngtcp2_conn_set_tls_native_handle(conn_, tls_);
    }

    ~Session() override {
        if (conn_) ngtcp2_conn_del(conn_);
        if (tls_) gnutls_deinit(tls_);
    }

    bool read(const udp::endpoint& from, std::uint8_t* data, std::size_t size) override {
        if (closing_) {
            // The client missed the close: tell it again.
            if (!close_packet_.empty())
                endpoint_.send(remote_, reinterpret_cast<const std::uint8_t*>(close_packet_.data()),
                             close_packet_.size());
            return true;
        }
        udp::endpoint sender = from;
        ngtcp2_path path{
            {const_cast<sockaddr*>(endpoint_.local().data()),
             static_cast<ngtcp2_socklen>(endpoint_.local().size())},
            {sender.data(), static_cast<ngtcp2_socklen>(sender.size())},
            nullptr};
        ngtcp2_pkt_info info{};
        const int rv = ngtcp2_conn_read_pkt(conn_, &path, &info, data, size, timestamp(Clock::now()));
        if (rv != 0) {
            if (rv == NGTCP2_ERR_DRAINING || rv == NGTCP2_ERR_DROP_CONN) return false;
            if (rv != NGTCP2_ERR_CRYPTO) return close(library_error(rv));
            ngtcp2_ccerr error;
            ngtcp2_ccerr_set_tls_alert(&error, ngtcp2_conn_get_tls_alert(conn_), nullptr, 0);
            return close(error);
        }
        if (auth_line_ && !answered_) answer();
        return write();
    }

    // The retransmission, idle and pacing timer fired.
    bool expire() {
        if (closing_) return false;  // the closing period is over
        const int rv = ngtcp2_conn_handle_expiry(conn_, timestamp(Clock::now()));
        if (rv == NGTCP2_ERR_IDLE_CLOSE) return false;
        if (rv != 0) return close(library_error(rv));
        return write();
    }

    // Timed messages fell due.
    bool tick() {
        if (closing_) return true;
        const auto now = Clock::now();
        if (queue_.size() >= kQueueLimit)
            schedule_->skip(now);
        else
            for (std::string& text : schedule_->take(market_, now)) enqueue(std::move(text));
        arm_feed();
        return write();
    }

    void arm() {
        auto self = weak_from_this();
        const ngtcp2_tstamp at =
            closing_ ? timestamp(Clock::now()) + 3 * ngtcp2_conn_get_pto(conn_) : ngtcp2_conn_get_expiry(conn_);
        expiry_.expires_at(at == UINT64_MAX ? Clock::time_point::max() : time_of(at));
        expiry_.async_wait([self, this](boost::system::error_code ec) {
            auto alive = self.lock();
            if (ec || !alive) return;
            if (!expire()) endpoint_.drop(*this);
        });
    }

    void cancel() override {
        expiry_.cancel();
        feed_timer_.cancel();
        credit_timer_.cancel();
    }

    void close_in_order() override { close(application_error(kShutDownError)); }

private:
    static Session& of(void* user_data) { return *static_cast<Session*>(user_data); }

    static int on_new_cid(ngtcp2_conn*, ngtcp2_cid* cid, std::uint8_t* token, std::size_t length, void* user_data) {
        random_bytes(cid->data, length);
        cid->datalen = length;
        random_bytes(token, NGTCP2_STATELESS_RESET_TOKENLEN);
        Session& c = of(user_data);
        c.endpoint_.route(c, *cid);
        return 0;
    }

    static int on_handshake_completed(ngtcp2_conn* conn, void* user_data) {
        Session& c = of(user_data);
        if (c.config_.faults.late_stream_credit > std::chrono::milliseconds(0)) c.give_stream_credit_later();
        if (c.config_.replay) {
            // A replay ends quiet, and the client sends nothing of its own: PINGs keep it from
            // its idle time-out, three within the time-out both sides agreed on.
            ngtcp2_duration idle = kIdleTimeout;
            const ngtcp2_transport_params* remote = ngtcp2_conn_get_remote_transport_params(conn);
            if (remote && remote->max_idle_timeout > 0) idle = std::min(idle, remote->max_idle_timeout);
            ngtcp2_conn_set_keep_alive_timeout(conn, idle / 3);
        }
        return 0;
    }

    void give_stream_credit_later() {
        auto self = weak_from_this();
        credit_timer_.expires_after(config_.faults.late_stream_credit);
        credit_timer_.async_wait([self, this](boost::system::error_code ec) {
            auto alive = self.lock();
            if (ec || !alive || closing_) return;
            ngtcp2_conn_extend_max_streams_bidi(conn_, 1);
            if (!write()) endpoint_.drop(*this);
        });
    }

    static int on_remove_cid(ngtcp2_conn*, const ngtcp2_cid* cid, void* user_data) {
        of(user_data).endpoint_.unroute(of(user_data), *cid);
        return 0;
    }

    static int on_stream_data(ngtcp2_conn* conn, std::uint32_t, std::int64_t id, std::uint64_t,
                              const std::uint8_t* data, std::size_t size, void* user_data, void*) {
        Session& c = of(user_data);
        // Streams keep their first window and no more, which bounds what a line can grow to.
        ngtcp2_conn_extend_max_offset(conn, size);
        // The authentication line: the first line on the client's first bidirectional stream.
        if (!ngtcp2_is_bidi_stream(id) || c.auth_line_) return 0;
        if (c.auth_stream_ < 0) c.auth_stream_ = id;
        if (id != c.auth_stream_) return 0;
        const std::string_view chunk(reinterpret_cast<const char*>(data), size);
        const auto lf = chunk.find('\n');
        c.auth_in_ += chunk.substr(0, lf);
        if (lf != std::string_view::npos) c.auth_line_ = true;
        return 0;
    }

    static int on_acked(ngtcp2_conn*, std::int64_t id, std::uint64_t, std::uint64_t size, void* user_data, void*) {
        Session& c = of(user_data);
        const auto it = c.streams_.find(id);
        if (it == c.streams_.end()) return 0;
        OutStream& s = it->second;
        s.acked += size;
        if (s.acked >= s.data.size()) c.settle(s);
        return 0;
    }

    // A stream of ours closes once it is acknowledged in full, or once the client's STOP_SENDING
    // (a message over its size limit) has been answered with an acknowledged RESET_STREAM. ngtcp2
    // has no callback for the STOP_SENDING itself: its stream_stop_sending is about our own reads.
    static int on_stream_close(ngtcp2_conn*, std::uint32_t, std::int64_t id, std::uint64_t, void* user_data, void*) {
        Session& c = of(user_data);
        if (const auto it = c.streams_.find(id); it != c.streams_.end()) {
            it->second.closed = true;
            it->second.done = true;
            c.settle(it->second);
        }
        return 0;
    }

    // Counts a feed message as delivered, once.
    void settle(OutStream& s) {
        if (!s.feed || s.settled) return;
        s.settled = true;
        ++delivered_;
        std::lock_guard guard(feed_.mutex);
        ++feed_.messages_acknowledged;
    }

    // The reply to the authentication line, then on acceptance the start of the feed.
    void answer() {
        answered_ = true;
        feed_.note_auth(auth_in_);
        const QuicFaults& f = config_.faults;
        // Whatever the reply, as the client's credit allows from now on.
        if (f.flood_bytes > 0) flood_ = Flood::of_bytes(f.flood_bytes);
        OutStream reply;
        reply.finish = false;
        if (f.reject_key) {
            reply.data = "{\"status\":\"error\"}\n";
        } else if (f.reply_without_line_feed) {
            reply.data = "{\"status\":\"ok\"}";
            reply.finish = true;
        } else {
            reply.data = f.reply_size > 0 ? padded_reply(f.reply_size) : "{\"status\":\"ok\"}";
            reply.data += f.reply_crlf ? "\r\n" : "\n";
        }
        streams_.emplace(auth_stream_, std::move(reply));
        if (f.reject_key || f.reply_without_line_feed || f.stall) return;
        start_feed();
    }

    static std::string padded_reply(std::size_t size) {
        std::string reply = padded_json_object("{\"status\":\"ok\"}", size);
        if (reply.size() > size) reply = padded_json_object("\"ok\"", size);  // too small for the object
        reply.resize(size, ' ');
        return reply;
    }

    void start_feed() {
        if (config_.replay) {
            try {
                replay_.emplace(*config_.replay, Clock::now());
            } catch (const std::exception&) {
                return;  // the file went away since the start: nothing to send
            }
            top_up_replay();
            return;
        }
        if (config_.snapshot) enqueue(market_.snapshot());
        queue_fault_streams();
        for (std::size_t i = 1; i <= config_.burst.count; ++i) enqueue(burst_message(i, config_.burst.bytes));
        if (config_.flood_updates) {
            // Made even when the flood of bytes goes instead: making it moves the market on.
            Flood updates = Flood::of_updates(market_, config_.timing.update_size);
            if (!flood_) flood_ = std::move(updates);
        }
        schedule_.emplace(config_.timing, Clock::now());
        arm_feed();
    }

    // The streams of the fault modes that follow the first message.
    void queue_fault_streams() {
        const QuicFaults& f = config_.faults;
        const std::string ping = market_.ping();
        if (f.oversize_stream) queue_.push_back({framed(std::string(feed::kMaxQuicMessage + 1, ' ')), false});
        if (f.empty_stream) queue_.push_back({framed(""), false});
        if (f.short_stream) queue_.push_back({framed(ping, ping.size() + 10), false});
        if (f.doubled_stream) queue_.push_back({framed(ping) + framed(ping), false});
        if (f.cut_mid_message) queue_.push_back({framed(std::string(kCutMessage, ' ')), false, true});
    }

    // The recording's messages as they fall due, a few ahead of what the client takes. When it
    // is over the connection stays, quiet.
    void top_up_replay() {
        while (replay_ && queue_.size() < kFloodAhead) {
            if (!replay_next_) replay_next_ = replay_->next();
            if (!replay_next_) {
                replay_.reset();
                return;
            }
            if (replay_next_->due > Clock::now()) {
                arm_replay(replay_next_->due);
                return;
            }
            enqueue(std::move(replay_next_->text));
            replay_next_.reset();
            if (!replay_started_) {
                replay_started_ = true;
                queue_fault_streams();
            }
        }
    }

    void arm_replay(Clock::time_point due) {
        if (replay_timer_at_ == due) return;
        replay_timer_at_ = due;
        auto self = weak_from_this();
        feed_timer_.expires_at(due);
        feed_timer_.async_wait([self, this](boost::system::error_code ec) {
            auto alive = self.lock();
            if (ec || !alive) return;
            replay_timer_at_ = {};
            if (!write()) endpoint_.drop(*this);
        });
    }

    void enqueue(std::string text) {
        if (close_due(config_.faults.close_after, queued_)) return;
        ++queued_;
        queue_.push_back({framed(text), true});
    }

    void arm_feed() {
        if (!schedule_ || schedule_->next() == Clock::time_point::max()) return;
        auto self = weak_from_this();
        feed_timer_.expires_at(schedule_->next());
        feed_timer_.async_wait([self, this](boost::system::error_code ec) {
            auto alive = self.lock();
            if (ec || !alive) return;
            if (!tick()) endpoint_.drop(*this);
        });
    }

    // Gives queued messages streams as far as the client's stream limit allows.
    bool open_streams() {
        while (!queue_.empty()) {
            std::int64_t id = -1;
            const int rv = ngtcp2_conn_open_uni_stream(conn_, &id, nullptr);
            if (rv == NGTCP2_ERR_STREAM_ID_BLOCKED) break;
            if (rv != 0) return false;
            OutStream s;
            s.data = std::move(queue_.front().data);
            s.feed = queue_.front().feed;
            s.cut = queue_.front().cut;
            queue_.pop_front();
            streams_.emplace(id, std::move(s));
        }
        return true;
    }

    // Writes packets until ngtcp2 has nothing more to send now, streams in the order they were
    // opened, skipping those out of credit; then re-arms the timer. It runs after every datagram
    // and timer, so credit the client gives (MAX_STREAMS, MAX_STREAM_DATA, MAX_DATA) is used at
    // once without ngtcp2's extend_max_* callbacks.
    bool write() {
        if (closing_) return true;
        top_up_floods();
        if (!open_streams()) return close(library_error(NGTCP2_ERR_INTERNAL));
        const ngtcp2_tstamp now = timestamp(Clock::now());
        const std::size_t datagram = std::min(kMaxDatagram, ngtcp2_conn_get_max_tx_udp_payload_size(conn_));
        const std::size_t quantum = std::max<std::size_t>(1, ngtcp2_conn_get_send_quantum(conn_) / datagram);
        std::array<std::uint8_t, kMaxDatagram> out;
        DatagramRuns runs(endpoint_, remote_);
        ngtcp2_path_storage ps;
        ngtcp2_path_storage_zero(&ps);
        ngtcp2_pkt_info info{};
        ++round_;
        auto next = streams_.begin();
        for (std::size_t packets = 0; packets < quantum;) {
            while (next != streams_.end() && (next->second.done || next->second.blocked_round == round_)) ++next;
            OutStream* s = next == streams_.end() ? nullptr : &next->second;
            ngtcp2_vec v{};
            std::uint32_t flags = NGTCP2_WRITE_STREAM_FLAG_MORE;
            if (s) {
                v.base = reinterpret_cast<std::uint8_t*>(s->data.data()) + s->written;
                v.len = s->data.size() - s->written;
                if (s->finish) flags |= NGTCP2_WRITE_STREAM_FLAG_FIN;
            }
            ngtcp2_ssize accepted = -1;
            const ngtcp2_ssize n = ngtcp2_conn_writev_stream(conn_, &ps.path, &info, out.data(), datagram, &accepted,
                                                             flags, s ? next->first : -1, &v, s ? 1 : 0, now);
            if (s && accepted >= 0) wrote(*s, static_cast<std::size_t>(accepted));
            if (n < 0) {
                if (n == NGTCP2_ERR_WRITE_MORE) continue;
                if (s && (n == NGTCP2_ERR_STREAM_DATA_BLOCKED || n == NGTCP2_ERR_STREAM_SHUT_WR ||
                          n == NGTCP2_ERR_STREAM_NOT_FOUND)) {
                    if (n == NGTCP2_ERR_STREAM_DATA_BLOCKED)
                        s->blocked_round = round_;
                    else
                        s->done = true;
                    continue;
                }
                return close(library_error(static_cast<int>(n)));
            }
            if (n == 0) break;
            runs.add(out.data(), static_cast<std::size_t>(n));
            ++packets;
        }
        runs.flush();
        ngtcp2_conn_update_pkt_tx_time(conn_, now);
        std::erase_if(streams_, [](const auto& entry) { return entry.second.closed; });
        if (const auto ended = scripted_end()) return *ended;
        arm();
        return true;
    }

    // The floods keep a few messages queued ahead of what the client takes.
    void top_up_floods() {
        const QuicFaults& f = config_.faults;
        if (!answered_) return;
        if (flood_)
            while (queue_.size() < kFloodAhead && !close_due(f.close_after, queued_)) enqueue(flood_->next());
        if (replay_) top_up_replay();
    }

    // Where the fault script ends the connection once packets are written: nullopt to go on,
    // else what write() returns.
    std::optional<bool> scripted_end() {
        const QuicFaults& f = config_.faults;
        // Gone without a word: the client hears nothing more from this connection.
        if (forgotten_) return false;
        if (close_due(f.close_after, delivered_)) return close(application_error(kCloseAfterError));
        if (f.transport_error && delivered_ >= 1) {
            ngtcp2_ccerr error;
            ngtcp2_ccerr_set_transport_error(&error, NGTCP2_INTERNAL_ERROR, nullptr, 0);
            return close(error);
        }
        return std::nullopt;
    }

    void wrote(OutStream& s, std::size_t size) {
        s.written += size;
        if (s.cut && s.written >= s.data.size() / 2) forgotten_ = true;
        if (s.written < s.data.size() || s.done) return;
        s.done = true;
        if (s.feed) {
            std::lock_guard guard(feed_.mutex);
            ++feed_.messages_sent;
            feed_.bytes_sent += s.data.size() - 4;
        }
    }

    // Sends CONNECTION_CLOSE and keeps answering with it for a little while; false when not
    // even that can be written.
    bool close(const ngtcp2_ccerr& error) {
        if (closing_) return true;
        closing_ = true;
        feed_timer_.cancel();
        std::array<std::uint8_t, kMaxDatagram> out;
        ngtcp2_path_storage ps;
        ngtcp2_path_storage_zero(&ps);
        ngtcp2_pkt_info info{};
        const ngtcp2_ssize n = ngtcp2_conn_write_connection_close(conn_, &ps.path, &info, out.data(), out.size(),
                                                                  &error, timestamp(Clock::now()));
        if (n <= 0) return false;
        close_packet_.assign(reinterpret_cast<const char*>(out.data()), static_cast<std::size_t>(n));
        endpoint_.send(remote_, out.data(), static_cast<std::size_t>(n));
        arm();
        return true;
    }

    QuicEndpoint& endpoint_;
    State& feed_;
    const QuicServerConfig& config_;
    udp::endpoint remote_;
    ngtcp2_conn* conn_ = nullptr;
    gnutls_session_t tls_ = nullptr;
    ngtcp2_crypto_conn_ref ref_{};
    net::steady_timer expiry_;
    net::steady_timer feed_timer_;
    net::steady_timer credit_timer_;  // late_stream_credit

    std::int64_t auth_stream_ = -1;
    std::string auth_in_;
    bool auth_line_ = false;
    bool answered_ = false;

    Market market_;
    std::optional<FeedSchedule> schedule_;
    std::deque<Pending> queue_;                  // messages waiting for a stream
    std::map<std::int64_t, OutStream> streams_;  // by id, which is the order they were opened in
    std::uint64_t round_ = 0;
    std::size_t queued_ = 0;     // feed messages queued so far
    std::size_t delivered_ = 0;  // feed messages the client acknowledged in full or stopped
    std::optional<Flood> flood_;
    std::optional<ReplayCursor> replay_;
    std::optional<ReplayCursor::Message> replay_next_;  // read, not yet due
    bool replay_started_ = false;
    Clock::time_point replay_timer_at_{};
    bool forgotten_ = false;     // cut_mid_message: to be dropped without a close

    bool closing_ = false;
    std::string close_packet_;
};

QuicFeed::QuicFeed(const QuicServerConfig& config) : state_(std::make_unique<State>(config)) {}

QuicFeed::~QuicFeed() = default;

std::shared_ptr<QuicEndpoint::Session> QuicFeed::session(QuicEndpoint& endpoint, const udp::endpoint& remote) {
    return std::make_shared<Session>(endpoint, *state_, remote);
}

std::vector<std::string> QuicFeed::auth_lines() const {
    std::lock_guard guard(state_->mutex);
    return state_->auth_lines;
}

std::size_t QuicFeed::messages_sent() const {
    std::lock_guard guard(state_->mutex);
    return state_->messages_sent;
}

std::size_t QuicFeed::bytes_sent() const {
    std::lock_guard guard(state_->mutex);
    return state_->bytes_sent;
}

std::size_t QuicFeed::messages_acknowledged() const {
    std::lock_guard guard(state_->mutex);
    return state_->messages_acknowledged;
}

}  // namespace varediz::sim

/*
 * Serves a simulated or recorded market feed over WebSocket from one background thread. The accept
 * loop starts a coroutine for each socket, which reads the HTTP request, upgrades it and then
 * sends the feed, while a second coroutine reads from the client unless the server is deaf; the
 * two meet in the Session. The sender's order is fixed: snapshot or first recorded message,
 * injected messages, an abort if configured, then one of replay, flood or timed schedule. Counters
 * and lists sit behind a mutex so that other threads can read them.
 */
#include "sim/server.hpp"

#include "base/utf8.hpp"
#include "sim/faults.hpp"
#include "sim/schedule.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <algorithm>
#include <mutex>
#include <random>
#include <syncstream>
#include <thread>

namespace varediz::sim {

namespace {

namespace net = boost::asio;
namespace ssl = boost::asio::ssl;
namespace beast = boost::beast;
namespace http = boost::beast::http;
namespace websocket = boost::beast::websocket;
using tcp = boost::asio::ip::tcp;
using Clock = std::chrono::steady_clock;

// One connection's stream and the timer its sender sleeps on; Next is the layer below WebSocket, a
// plain socket or a TLS stream. Sender and reader run on the server's single thread, so `gone`
// needs no lock.
template <class Next>
struct Session {
    template <class... Args>
    explicit Session(const net::any_io_executor& executor, Args&&... args)
        : ws(std::forward<Args>(args)...), wake(executor) {}

    websocket::stream<Next> ws;
    net::steady_timer wake;  // the sender sleeps on it; the reader cancels it when the peer is gone
    bool gone = false;
};

// A large market's snapshot is tens of MiB: split into frames, as servers do, so that clients
// with a frame limit below the message limit take it.
constexpr std::size_t kLargeFrameBytes = std::size_t{1} << 20;

// A server's close frame with the normal status and `reason` (at most 123 bytes), unmasked.
std::string bare_close(std::string_view reason) {
    reason = reason.substr(0, 123);
    // FIN with the close opcode, the payload length, then the code in network order. Reason "bye"
    // gives length 5; the cut at 123 keeps code and reason within the 125 bytes a control frame
    // may carry.
    std::string frame{'\x88', static_cast<char>(2 + reason.size()), '\x03', '\xE8'};  // 1000: normal
    frame += reason;
    return frame;
}

}  // namespace

// The server's state and coroutines. The port is open before the constructor returns, so a client
// can connect at once; a bad address or a port in use throws there, before the thread exists.
struct Server::Impl {
    explicit Impl(ServerConfig c) : config(std::move(c)), io(std::make_unique<net::io_context>(1)) {
        if (!config.tls_cert_pem.empty() || !config.tls_key_pem.empty()) {
            tls.emplace(ssl::context::tls_server);
            SSL_CTX_set_min_proto_version(tls->native_handle(), TLS1_2_VERSION);
            tls->use_certificate_chain(net::buffer(config.tls_cert_pem));
            tls->use_private_key(net::buffer(config.tls_key_pem), ssl::context::pem);
        }
        const tcp::endpoint where(net::ip::make_address(config.host), config.port);
        acceptor.emplace(*io);
        acceptor->open(where.protocol());
        acceptor->set_option(tcp::acceptor::reuse_address(true));
        acceptor->bind(where);
        acceptor->listen();
        // Read back from the socket: with port 0 in the config the system picks one.
        port = acceptor->local_endpoint().port();
        if (config.log) {
            const std::string host = where.address().to_string();
            std::osyncstream(*config.log)
                << "varediz-are-sim: " << (tls ? "wss" : "ws") << "://"
                << (where.address().is_v6() ? '[' + host + ']' : host) << ':' << port << '/' << std::endl;
        }
        // Spawned before run(), which returns at once when the context has no work.
        net::co_spawn(*io, accept_loop(), net::detached);
        thread = std::thread([this] { io->run(); });
    }

    // Can be called again: the first call leaves `io` null and later ones return at once. The
    // thread is joined before anything is destroyed, so no handler runs while the objects go.
    void stop() {
        if (!io) return;
        io->stop();
        if (thread.joinable()) thread.join();
        // Destroying the context drops every connection with the coroutine that served it.
        acceptor.reset();
        io.reset();
    }

    net::awaitable<void> accept_loop() {
        for (;;) {
            auto [ec, socket] = co_await acceptor->async_accept(net::as_tuple(net::use_awaitable));
            if (ec == net::error::operation_aborted || !acceptor->is_open()) co_return;
            if (ec) {
                // Out of descriptors or the like: give the system a moment.
                net::steady_timer pause(*io, std::chrono::milliseconds(50));
                co_await pause.async_wait(net::as_tuple(net::use_awaitable));
                continue;
            }
            {
                std::lock_guard guard(mutex);
                // Counted before the TLS handshake and the request, so connections that fail there
                // are included.
                ++accepted;
            }
            if (config.garbage)
                net::co_spawn(*io, serve_garbage(std::move(socket)), net::detached);
            else if (tls)
                net::co_spawn(*io, serve_tls(std::move(socket)), net::detached);
            else
                net::co_spawn(*io, serve_plain(std::move(socket)), net::detached);
        }
    }

    // Operations throw when the peer leaves or breaks the protocol; catching that here ends this
    // connection and leaves the server running.
    net::awaitable<void> serve_plain(tcp::socket socket) {
        try {
            // Shared, since the reader started in serve() may still hold the session after the
            // sender returns.
            auto session = std::make_shared<Session<tcp::socket>>(io->get_executor(), std::move(socket));
            co_await serve(session);
        } catch (...) {
        }
    }

    net::awaitable<void> serve_tls(tcp::socket socket) {
        try {
            auto session =
                std::make_shared<Session<ssl::stream<tcp::socket>>>(io->get_executor(), std::move(socket), *tls);
            co_await session->ws.next_layer().async_handshake(ssl::stream_base::server, net::use_awaitable);
            co_await serve(session);
        } catch (...) {
        }
    }

    // Random bytes in place of the TLS or HTTP answer, then whatever the client sends is read
    // until it gives up.
    net::awaitable<void> serve_garbage(tcp::socket socket) {
        try {
            std::independent_bits_engine<std::mt19937, 8, unsigned> random(std::random_device{}());
            std::string noise(4096, '\0');
            for (char& c : noise) c = static_cast<char>(random());
            co_await net::async_write(socket, net::buffer(noise), net::use_awaitable);
            char sink[4096];
            // The loop has no exit of its own: a read that fails or meets the end throws, and the
            // catch finishes the coroutine.
            for (;;) co_await socket.async_read_some(net::buffer(sink), net::use_awaitable);
        } catch (...) {
        }
    }

    template <class Next>
    net::awaitable<void> serve(std::shared_ptr<Session<Next>> session) {
        auto& ws = session->ws;
        beast::flat_buffer buffer;
        http::request<http::string_body> request;
        // Read by hand rather than by Beast's accept, so that the target can be noted and a plain
        // HTTP request answered with a 400.
        co_await http::async_read(ws.next_layer(), buffer, request, net::use_awaitable);
        note_request(std::string(request.target()));
        if (!websocket::is_upgrade(request)) {
            http::response<http::string_body> response(http::status::bad_request, request.version());
            response.body() = "WebSocket only\n";
            response.prepare_payload();
            co_await http::async_write(ws.next_layer(), response, net::use_awaitable);
            co_return;
        }
        co_await ws.async_accept(request, net::use_awaitable);
        // Beast answers pings and closes inside a read, so leaving the reader out is what makes a
        // session deaf.
        if (!config.deaf) net::co_spawn(*io, read_until_gone(session), net::detached);
        co_await send_feed(*session);
        // Nothing wakes a deaf session: it ends when the server stops.
        if (config.deaf) co_await sleep_until(*session, Clock::time_point::max());
    }

    // Keeps a read going so that pings and closes from the client get their answers and a
    // client that leaves wakes the sender up.
    template <class Next>
    net::awaitable<void> read_until_gone(std::shared_ptr<Session<Next>> session) {
        beast::flat_buffer buffer;
        for (;;) {
            auto [ec, n] = co_await session->ws.async_read(buffer, net::as_tuple(net::use_awaitable));
            // The client's close frame has come, and its code is kept. A connection that just
            // drops gives another error and adds no code.
            if (ec == websocket::error::closed) {
                std::lock_guard guard(mutex);
                close_codes.push_back(session->ws.reason().code);
            }
            if (ec) break;
            buffer.consume(n);
        }
        // Flag first, then the wake-up: cancel() reaches just a wait in progress, so a sender busy
        // writing learns of it from the flag.
        session->gone = true;
        session->wake.cancel();
    }

    // Sends one data message; false once the connection is to end.
    template <class Next>
    net::awaitable<bool> send(Session<Next>& s, const std::string& text, bool binary, std::size_t frame_size,
                              std::size_t& sent) {
        s.ws.binary(binary);
        // These settings stay on the stream, so they are set anew for each message: otherwise an
        // update after the snapshot would keep its fragmentation.
        s.ws.auto_fragment(frame_size > 0);
        // Beast takes no write buffer below 8 bytes and cuts frames at that size: frame_size 1
        // sends 20 bytes as 8, 8 and 4.
        if (frame_size > 0) s.ws.write_buffer_bytes(std::max<std::size_t>(frame_size, 8));
        co_await s.ws.async_write(net::buffer(text), net::use_awaitable);
        {
            // The block ends before the next co_await, so the mutex is not held while the
            // coroutine is suspended. Bytes are payload, without frame headers or TLS.
            std::lock_guard guard(mutex);
            ++messages_sent;
            bytes_sent += text.size();
        }
        // `sent` counts this connection's data messages, snapshot and injected ones included;
        // pings and pongs do not pass here.
        if (!close_due(config.close_after, ++sent)) co_return true;
        if (config.deaf) {
            // Beast's own close would wait for the answer; this one is only written.
            co_await net::async_write(s.ws.next_layer(), net::buffer(bare_close(config.close_reason)),
                                      net::use_awaitable);
            co_return false;
        }
        co_await s.ws.async_close(websocket::close_reason(websocket::close_code::normal, config.close_reason),
                                  net::use_awaitable);
        co_return false;
    }

    // Returns at `when` or as soon as the reader cancels the timer, without telling which, so
    // callers look at `gone` afterwards. The error of a cancelled wait is redirected, or it would
    // be thrown.
    template <class Next>
    net::awaitable<void> sleep_until(Session<Next>& s, Clock::time_point when) {
        s.wake.expires_at(when);
        boost::system::error_code ignored;
        co_await s.wake.async_wait(net::redirect_error(net::use_awaitable, ignored));
    }

    // The recording's next message when it falls due; once it is over, nothing until the client
    // goes. False once the connection is to end.
    template <class Next>
    net::awaitable<bool> send_replayed(Session<Next>& s, ReplayCursor& replay, std::size_t& sent) {
        auto message = replay.next();
        if (!message) {
            while (!s.gone) co_await sleep_until(s, Clock::time_point::max());
            co_return false;
        }
        // Due times count from the start, not from the last send, so a message already late goes
        // at once and a slow client can catch up: due at 2 s but reached at 3 s, it is sent at 3
        // s.
        if (message->due > Clock::now()) co_await sleep_until(s, message->due);
        if (s.gone) co_return false;
        // Text the client would refuse as a text message goes as binary, which it skips.
        const bool binary = config.binary || !utf8::is_valid(message->text);
        const std::size_t frames = message->text.size() > kLargeFrameBytes ? kLargeFrameBytes : 0;
        co_return co_await send(s, message->text, binary, frames, sent);
    }

    template <class Next>
    net::awaitable<void> send_feed(Session<Next>& s) {
        if (config.stall) {
            while (!s.gone) co_await sleep_until(s, Clock::time_point::max());
            co_return;
        }
        Market market(connection_market(config.market, config.replay));
        std::size_t sent = 0;
        const bool binary = config.binary;
        std::optional<ReplayCursor> replay;
        if (config.replay) {
            // Each connection opens the file itself and begins at its first record, however late
            // it joins. An unreadable recording throws here and ends the connection.
            replay.emplace(*config.replay, Clock::now());
            if (!co_await send_replayed(s, *replay, sent)) co_return;
        } else if (config.snapshot && !co_await send(s, market.snapshot(), binary, kLargeFrameBytes, sent)) {
            co_return;
        }
        for (const Inject& inject : config.after_snapshot) {
            switch (inject.kind) {
            case Inject::Kind::text:
            case Inject::Kind::binary:
                if (!co_await send(s, inject.payload, inject.kind == Inject::Kind::binary, inject.frame_size, sent))
                    co_return;
                break;
            case Inject::Kind::ping:
                co_await s.ws.async_ping(websocket::ping_data(inject.payload), net::use_awaitable);
                break;
            case Inject::Kind::pong:
                co_await s.ws.async_pong(websocket::ping_data(inject.payload), net::use_awaitable);
                break;
            }
        }

        switch (config.abort) {
        case ServerConfig::Abort::none:
            break;
        case ServerConfig::Abort::mid_message: {
            // The first half of one text message, without its end, and then nothing.
            const std::string text(std::size_t{4} << 20, 'x');
            s.ws.binary(false);
            s.ws.auto_fragment(false);
            co_await s.ws.async_write_some(false, net::buffer(text.data(), text.size() / 2), net::use_awaitable);
            // Closing the TCP socket itself skips the closing steps of WebSocket and TLS, so the
            // client sees the message break off.
            beast::get_lowest_layer(s.ws).close();
            co_return;
        }
        case ServerConfig::Abort::reset: {
            // A zero linger time makes close() send RST instead of FIN.
            auto& socket = beast::get_lowest_layer(s.ws);
            socket.set_option(net::socket_base::linger(true, 0));
            socket.close();
            co_return;
        }
        }
        // Comes before the flood: with a recording set, the flood settings have no effect.
        if (replay) {
            while (!s.gone)
                if (!co_await send_replayed(s, *replay, sent)) co_return;
            co_return;
        }
        if (config.flood_updates || config.flood_bytes > 0) {
            Flood flood = config.flood_updates ? Flood::of_updates(market, config.timing.update_size)
                                               : Flood::of_bytes(config.flood_bytes);
            // As fast as the client takes them: each write waits for room in the socket.
            while (!s.gone)
                if (!co_await send(s, flood.next(), binary, 0, sent)) co_return;
            co_return;
        }

        // Started here, so the first intervals run from the end of the snapshot and injected
        // messages, not from the connection's start.
        FeedSchedule schedule(config.timing, Clock::now());
        while (!s.gone) {
            co_await sleep_until(s, schedule.next());
            if (s.gone) break;
            for (const std::string& text : schedule.take(market, Clock::now()))
                if (!co_await send(s, text, binary, 0, sent)) co_return;
        }
    }

    void note_request(std::string target) {
        std::lock_guard guard(mutex);
        if (config.log) std::osyncstream(*config.log) << "GET " << target << std::endl;
        requests.push_back(std::move(target));
    }

    ServerConfig config;
    std::optional<ssl::context> tls;
    // Guards the two lists and three counters below, written on the server's thread and read from
    // callers' threads. `port` needs no lock: the constructor sets it before the thread starts and
    // nothing changes it after.
    mutable std::mutex mutex;
    std::vector<std::string> requests;
    std::vector<std::uint16_t> close_codes;
    std::size_t accepted = 0;
    std::size_t messages_sent = 0;
    std::size_t bytes_sent = 0;
    std::uint16_t port = 0;
    // The context goes before the objects that use it, so it is destroyed after them.
    std::unique_ptr<net::io_context> io;
    std::optional<tcp::acceptor> acceptor;
    std::thread thread;
};

Server::Server(ServerConfig config) : impl_(std::make_unique<Impl>(std::move(config))) {}

Server::~Server() { stop(); }

std::uint16_t Server::port() const noexcept { return impl_->port; }

std::vector<std::string> Server::requests() const {
    std::lock_guard guard(impl_->mutex);
    return impl_->requests;
}

std::vector<std::uint16_t> Server::close_codes() const {
    std::lock_guard guard(impl_->mutex);
    return impl_->close_codes;
}

std::size_t Server::accepted() const {
    std::lock_guard guard(impl_->mutex);
    return impl_->accepted;
}

std::size_t Server::messages_sent() const {
    std::lock_guard guard(impl_->mutex);
    return impl_->messages_sent;
}

std::size_t Server::bytes_sent() const {
    std::lock_guard guard(impl_->mutex);
    return impl_->bytes_sent;
}

// Impl stays, so the port, lists and counters can still be read afterwards.
void Server::stop() { impl_->stop(); }

// The decoded value of the first pair called `name`: of "/x?a=1&a=2", a gives "1". Nothing when
// the pair is missing, an empty string when it has no value, as in "?a" or "?a=". `name` is
// compared with the text as sent, before any decoding.
std::optional<std::string> query_value(std::string_view target, std::string_view name) {
    const auto question = target.find('?');
    if (question == std::string_view::npos) return std::nullopt;
    std::string_view query = target.substr(question + 1);
    if (const auto hash = query.find('#'); hash != std::string_view::npos) query = query.substr(0, hash);
    const auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        return -1;
    };
    while (true) {
        const auto amp = query.find('&');
        const std::string_view pair = query.substr(0, amp);
        const auto eq = pair.find('=');
        if (pair.substr(0, eq) == name) {
            const std::string_view raw = eq == std::string_view::npos ? std::string_view{} : pair.substr(eq + 1);
            std::string value;
            for (std::size_t i = 0; i < raw.size(); ++i) {
                // Two hex digits must follow within the value: "%2F" becomes 2 * 16 + 15 = 47, a
                // slash, while "%2" or "%zz" is kept as it is.
                if (raw[i] == '%' && i + 2 < raw.size() && hex(raw[i + 1]) >= 0 && hex(raw[i + 2]) >= 0) {
                    value += static_cast<char>(hex(raw[i + 1]) * 16 + hex(raw[i + 2]));
                    i += 2;
                } else {
                    value += raw[i];
                }
            }
            return value;
        }
        if (amp == std::string_view::npos) return std::nullopt;
        query = query.substr(amp + 1);
    }
}

}  // namespace varediz::sim

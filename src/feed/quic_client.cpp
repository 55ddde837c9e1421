#include "feed/quic_client.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "feed/endpoints.hpp"
#include "feed/feed.hpp"
#include "feed/quic_connection.hpp"
#include "feed/quic_framing.hpp"
#include "base/utf8.hpp"

namespace varediz::feed {

namespace net = boost::asio;

// The reply to the authentication, read one byte at a time up to its line feed.
net::awaitable<std::string> read_line(QuicConnection& conn) {
    AuthExchange& auth = conn.auth();
    auto step = ReplyLine::Step::need_more;
    co_await conn.wait_for(
        [&] {
            step = auth.read_reply();
            return step != ReplyLine::Step::need_more || auth.ended();
        },
        "read_line failed: ");
    if (step == ReplyLine::Step::done) co_return auth.reply();
    if (step == ReplyLine::Step::too_large) throw QuicError("Response too large");
    throw QuicError("read_line failed: " + *auth.ended());
}

namespace {

// The target of the URL: a socket address literal as it is, a name looked up afresh. The lookup
// runs on the resolver's own thread, off the strand, with no time limit of its own.
net::awaitable<std::variant<QuicTarget, std::string>> resolve_quic_url(const std::string& quic_url,
                                                                      const net::any_io_executor& executor) {
    auto parts = split_quic_url(quic_url);
    if (auto* error = std::get_if<std::string>(&parts)) co_return std::move(*error);
    if (auto* literal = std::get_if<QuicTarget>(&parts)) co_return std::move(*literal);
    const auto& where = std::get<QuicHostPort>(parts);
    if (auto error = empty_host_error(where)) co_return std::move(*error);
    net::ip::udp::resolver resolver(executor);
    const auto [ec, found] = co_await resolver.async_resolve(
        where.host, std::to_string(where.port), net::ip::udp::resolver::numeric_service, net::as_tuple(net::use_awaitable));
    co_return quic_target_of(where, ec, found);
}

// The message of the next feed stream in the order the server opened them, or nothing when
// that stream was dropped (cut short, reset, or announcing too much).
net::awaitable<std::optional<FeedMessage>> next_message(QuicConnection& conn) {
    StreamFramer framer;
    co_await conn.wait_for([&] { return conn.frame_current_stream(framer) != StreamFramer::State::need_more; },
                           "QUIC uni stream error: ");
    conn.finish_current_stream();
    if (framer.state() == StreamFramer::State::ready) co_return framer.take();
    co_return std::nullopt;
}

// One message for the handler, off the connection's strand; the buffer goes when it is done.
net::awaitable<void> hand_on(const MessageSink& deliver, FeedMessage message) {
    // co_spawn starts this on the calling thread, still inside the strand: leave it first.
    co_await net::post(net::use_awaitable);
    if (utf8::is_valid(message.text())) deliver(message.text());
}

// The connection's life once the packets flow: handshake, authentication, then the feed.
net::awaitable<void> authenticate_and_receive(QuicConnection& conn, const std::string& api_key, model::Store& store,
                                              const MessageSink& deliver, const std::function<void()>& on_connected,
                                              const net::any_io_executor& handlers) {
    // The handshake, bounded by the idle time-out and by the handshake limit.
    co_await conn.wait_for([&] { return conn.handshake_done(); }, "");
    if (const auto error = conn.alpn_error()) throw QuicError(*error);

    // The key goes out on a bidirectional stream whose sending side stays open. A server that
    // allows none at first gives one with MAX_STREAMS, within the handshake limit.
    const std::string auth = auth_message(api_key);
    if (!co_await conn.wait_for([&] { return conn.open_auth_stream(auth); }, "", conn.handshake_deadline()))
        throw QuicError("the server allowed no stream for the authentication within the handshake limit");

    // The server accepts with the quoted word "ok" anywhere in its one-line reply.
    const std::string reply = co_await read_line(conn);
    if (const auto error = auth_reply_error(reply)) throw QuicError(*error);
    model::set_connected(store, true);
    if (on_connected) on_connected();

    // One message per stream, each handled before the next stream is taken. The handler runs
    // off the strand, so that decoding a large message or waiting for the store's lock never
    // holds up ACKs, timers and datagram reads; meanwhile later streams wait within their windows.
    for (;;) {
        auto message = co_await next_message(conn);
        if (message) co_await net::co_spawn(handlers, hand_on(deliver, std::move(*message)), net::use_awaitable);
    }
}

}  // namespace

// One connection attempt. It has no successful end: it gives back the text of what ended it.
net::awaitable<std::string> run_quic_connection(const std::string& quic_url, const std::string& api_key,
                                                model::Store& store, const QuicOptions& options,
                                                const net::any_io_executor& handlers) {
    // Every failure of the attempt ends up here, after the connection has been dropped.
    try {
        // Parsed anew on every attempt, so the host name is looked up afresh.
        const auto target = co_await resolve_quic_url(quic_url, handlers);
        if (const auto* error = std::get_if<std::string>(&target)) co_return *error;

        // TLS, the connection and a new UDP socket; the handshake starts at once.
        const auto strand = co_await net::this_coro::executor;
        QuicConnection conn(strand, std::get<QuicTarget>(target), options);

        // The session, with packets and timers driven beside it until it ends.
        co_await conn.run(
            authenticate_and_receive(conn, api_key, store, options.on_message, options.on_connected, handlers));
        co_return "the connection ended";
    } catch (const std::exception& e) {
        co_return e.what();
    } catch (...) {
        co_return "unknown failure";
    }
}

net::awaitable<void> run_quic_feed(std::string quic_url, std::string api_key, model::StoreHandle store,
                                   QuicOptions options) {
    if (!options.on_message) options.on_message = pipelined_handler(store);
    const auto executor = co_await net::this_coro::executor;
    for (;;) {
        model::set_connected(*store, false);
        // ngtcp2 is not thread-safe: the attempt, and every call into ngtcp2, runs on one strand.
        const std::string error =
            co_await net::co_spawn(net::make_strand(executor),
                                   run_quic_connection(quic_url, api_key, *store, options, executor), net::use_awaitable);
        model::set_connected(*store, false);
        if (options.on_attempt_end) options.on_attempt_end(error);

        // The pause counts from the end of the attempt.
        net::steady_timer pause(executor, options.reconnect_delay);
        boost::system::error_code ignored;
        co_await pause.async_wait(net::redirect_error(net::use_awaitable, ignored));
    }
}

}  // namespace varediz::feed

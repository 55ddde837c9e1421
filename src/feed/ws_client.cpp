#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/socket.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/stream_traits.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/beast/websocket/stream.hpp>

#include <cerrno>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "base/utf8.hpp"
#include "feed/endpoints.hpp"
#include "feed/feed.hpp"
#include "feed/frame_limit.hpp"
#include "feed/text_as_binary.hpp"
#include "feed/tls_trust.hpp"

namespace varediz::feed {

namespace {

namespace net = boost::asio;
namespace ssl = boost::asio::ssl;
namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
using tcp = boost::asio::ip::tcp;

constexpr std::uint64_t kMaxMessage = std::uint64_t{64} << 20;
constexpr std::uint64_t kMaxFrame = std::uint64_t{16} << 20;
// A read buffer that grew past this for one large message is given back afterwards.
constexpr std::size_t kKeptBuffer = std::size_t{1} << 20;

// Keep-alive probes on the feed socket: a peer that vanished (host gone, flow dropped by a NAT,
// cable pulled) shows as a read error after about a minute instead of never. A live server that
// sends nothing answers the probes and is kept.
constexpr int kKeepAliveIdleSeconds = 30;
constexpr int kKeepAliveIntervalSeconds = 10;
constexpr int kKeepAliveProbes = 3;

using Deadline = std::chrono::steady_clock::time_point;

// No permessage-deflate: the handshake offers no extension. Text frames reach Beast as binary,
// and the frame limit and the close's time limit are kept below that.
template <class Next>
using WsStream = websocket::stream<TextAsBinaryStream<FrameLimitedStream<Next>>, false>;

template <class Next>
FrameLimitedStream<Next>& limits(WsStream<Next>& ws) {
    return ws.next_layer().next_layer();
}

// Hands texts to the sink. The ping and pong payloads arrive inside Beast's read operation,
// where nothing may be thrown, so a sink's failure is kept and ends the connection after.
struct Delivery {
    const MessageSink& sink;
    std::exception_ptr failure{};

    void operator()(std::string_view text) noexcept {
        if (failure) return;
        try {
            sink(text);
        } catch (...) {
            failure = std::current_exception();
        }
    }
};

ssl::context make_tls_context(const TlsTrust& trust) {
    ssl::context ctx(ssl::context::tls_client);
    SSL_CTX_set_min_proto_version(ctx.native_handle(), TLS1_2_VERSION);
    SSL_CTX_set_max_proto_version(ctx.native_handle(), TLS1_3_VERSION);
    ctx.set_verify_mode(ssl::verify_peer);
    add_trusted_roots(ctx, trust);
    return ctx;
}

void set_tcp_option(tcp::socket& socket, int level, int name, int value) {
    if (::setsockopt(socket.native_handle(), level, name, &value, sizeof value) != 0)
        throw boost::system::system_error(errno, boost::system::system_category());
}

void enable_keep_alive(tcp::socket& socket) {
    set_tcp_option(socket, SOL_SOCKET, SO_KEEPALIVE, 1);
    set_tcp_option(socket, IPPROTO_TCP, TCP_KEEPIDLE, kKeepAliveIdleSeconds);
    set_tcp_option(socket, IPPROTO_TCP, TCP_KEEPINTVL, kKeepAliveIntervalSeconds);
    set_tcp_option(socket, IPPROTO_TCP, TCP_KEEPCNT, kKeepAliveProbes);
}

// The system's resolver cannot be interrupted: when the deadline comes first, the lookup is
// left to finish on its own and its answer is dropped.
net::awaitable<tcp::resolver::results_type> resolve_by(const WsUrl& url, Deadline deadline) {
    struct Lookup {
        explicit Lookup(const net::any_io_executor& ex, Deadline deadline) : resolver(ex), timer(ex, deadline) {}
        tcp::resolver resolver;
        net::steady_timer timer;
        bool done = false;
        boost::system::error_code ec;
        tcp::resolver::results_type results;
    };
    auto lookup = std::make_shared<Lookup>(co_await net::this_coro::executor, deadline);
    lookup->resolver.async_resolve(url.host, std::to_string(url.port),
                                   [lookup](boost::system::error_code ec, tcp::resolver::results_type results) {
                                       lookup->done = true;
                                       lookup->ec = ec;
                                       lookup->results = std::move(results);
                                       lookup->timer.cancel();
                                   });
    co_await lookup->timer.async_wait(net::as_tuple(net::use_awaitable));
    if (!lookup->done) throw boost::system::system_error(net::error::timed_out);
    if (lookup->ec) throw boost::system::system_error(lookup->ec);
    co_return lookup->results;
}

// Fails the connection from our side, as Beast does on a protocol error: a close with `code`,
// then the end of TCP (and TLS), all within the close's limit; a wait cut short by the limit
// ends with beast::error::timeout.
template <class Next>
net::awaitable<void> fail_connection(WsStream<Next>& ws, websocket::close_code code) {
    limits(ws).start_closing();
    co_await ws.async_close(code, net::as_tuple(net::use_awaitable));
    if (limits(ws).closing_timed_out()) throw boost::system::system_error(beast::error::timeout);
}

// Reads until the connection ends, which it reports by throwing; every message that is UTF-8
// goes to `deliver`, binary ones included. A text message that is not UTF-8 fails the
// connection with status 1007, as Beast would have.
template <class Next>
net::awaitable<void> receive(WsStream<Next>& ws, model::Store& store, Delivery& deliver) {
    ws.control_callback([&](websocket::frame_type kind, beast::string_view payload) {
        const std::string_view text(payload.data(), payload.size());
        if (utf8::is_valid(text)) deliver(text);
        if (kind != websocket::frame_type::close) return;
        // The feed has ended here, whatever Beast's answer to the close and the teardown
        // after it take: the screen says so now, and they get the close's limit.
        model::set_connected(store, false);
        limits(ws).start_closing();
    });
    beast::flat_buffer buffer;
    boost::system::error_code ended;
    bool text_not_utf8 = false;
    while (!deliver.failure) {
        auto [ec, size] = co_await ws.async_read(buffer, net::as_tuple(net::use_awaitable));
        if (ec) {
            ended = ec;
            break;
        }
        const auto data = buffer.cdata();
        const std::string_view text(static_cast<const char*>(data.data()), data.size());
        // Every message reaches Beast marked as binary (TextAsBinaryStream): the UTF-8 check is here.
        const bool sent_as_text = ws.next_layer().watch().take_text();
        if (utf8::is_valid(text)) {
            deliver(text);
        } else if (sent_as_text) {
            text_not_utf8 = true;
            break;
        }
        buffer.consume(buffer.size());
        if (buffer.capacity() > kKeptBuffer) buffer.shrink_to_fit();
    }
    ws.control_callback();
    if (deliver.failure) std::rethrow_exception(deliver.failure);
    if (text_not_utf8) {
        model::set_connected(store, false);
        co_await fail_connection(ws, websocket::close_code::bad_payload);
        ended = websocket::error::bad_frame_payload;
    }
    throw boost::system::system_error(ended);
}

// Connects within the deadline (the stream's timer covers the connect and every read and
// write of the handshakes after it) and turns on keep-alive.
template <class Stream>
net::awaitable<void> connect_by(Stream& ws, const tcp::resolver::results_type& endpoints, Deadline deadline) {
    auto& tcp_stream = beast::get_lowest_layer(ws);
    tcp_stream.expires_at(deadline);
    co_await tcp_stream.async_connect(endpoints, net::use_awaitable);
    enable_keep_alive(tcp_stream.socket());
}

template <class Next>
net::awaitable<void> open_and_receive(WsStream<Next>& ws, const WsUrl& url, model::Store& store, Delivery& deliver,
                                      bool& up, const std::function<void()>& on_connected) {
    ws.read_message_max(kMaxMessage);
    co_await ws.async_handshake(url.host_header, url.target, net::use_awaitable);
    // No time-out while streaming: a quiet server is not a dead one, keep-alive tells them apart.
    beast::get_lowest_layer(ws).expires_never();
    model::set_connected(store, true);
    up = true;
    if (on_connected) on_connected();
    co_await receive(ws, store, deliver);
}

// One connection attempt; throws when it fails or ends. `up` tells whether the handshake went
// through.
net::awaitable<void> run_connection(const WsUrl& url, const WsOptions& options, model::Store& store, Delivery& deliver,
                                    bool& up) {
    auto executor = co_await net::this_coro::executor;
    const Deadline deadline = std::chrono::steady_clock::now() + options.handshake_limit;
    const auto endpoints = co_await resolve_by(url, deadline);

    if (!url.secure) {
        WsStream<beast::tcp_stream> ws(TextKinds{}, kMaxFrame, options.close_limit, executor);
        co_await connect_by(ws, endpoints, deadline);
        co_await open_and_receive(ws, url, store, deliver, up, options.on_connected);
        co_return;
    }

    ssl::context ctx = make_tls_context(options.trust);
    WsStream<ssl::stream<beast::tcp_stream>> ws(TextKinds{}, kMaxFrame, options.close_limit, executor, ctx);
    auto& tls = limits(ws).next_layer();
    boost::system::error_code not_address;
    net::ip::make_address(url.host, not_address);
    // Server name indication carries names only, never addresses.
    if (not_address && !SSL_set_tlsext_host_name(tls.native_handle(), url.host.c_str()))
        throw boost::system::system_error(static_cast<int>(::ERR_get_error()), net::error::get_ssl_category());
    tls.set_verify_mode(ssl::verify_peer);
    tls.set_verify_callback(ssl::host_name_verification(url.host));
    co_await connect_by(ws, endpoints, deadline);
    co_await tls.async_handshake(ssl::stream_base::client, net::use_awaitable);
    co_await open_and_receive(ws, url, store, deliver, up, options.on_connected);
}

// The text an attempt ended with, for on_attempt_end only: the program itself never reads it.
std::string text_of(const std::exception_ptr& ended) {
    if (!ended) return {};
    try {
        std::rethrow_exception(ended);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown failure";
    }
}

net::awaitable<void> feed_loop(std::string url, model::StoreHandle store, WsOptions options) {
    if (!options.on_message) options.on_message = pipelined_handler(store);
    const auto parsed = parse_ws_url(url);
    auto executor = co_await net::this_coro::executor;
    for (;;) {
        // Nothing may leave this task: it runs detached, where an escaping exception would end
        // the program. Every way an attempt ends is caught here, once, and kept for on_attempt_end.
        bool up = false;
        std::exception_ptr ended;
        try {
            model::set_connected(*store, false);
            if (!parsed) throw std::invalid_argument("not a ws:// or wss:// URL");
            Delivery deliver{options.on_message};
            co_await run_connection(*parsed, options, *store, deliver, up);
        } catch (...) {
            ended = std::current_exception();
        }
        // Only the store's lock is taken here, and a plain mutex does not fail to lock.
        if (up) model::set_connected(*store, false);
        if (options.on_attempt_end) options.on_attempt_end(text_of(ended));
        net::steady_timer timer(executor, options.reconnect_delay);
        co_await timer.async_wait(net::as_tuple(net::use_awaitable));
    }
}

}  // namespace

net::awaitable<void> run_ws_feed(std::string url, model::StoreHandle store, WsOptions options) {
    // One strand for the task: the stream's deadline timer and its reads and writes never run
    // at the same time on two workers.
    auto strand = net::make_strand(co_await net::this_coro::executor);
    co_await net::co_spawn(strand, feed_loop(std::move(url), std::move(store), std::move(options)),
                           net::use_awaitable);
}

}  // namespace varediz::feed

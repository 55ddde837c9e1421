#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "model/store.hpp"

struct ngtcp2_mem;

namespace varediz::feed {

// Where the wss and QUIC clients take their trusted roots from.
struct TlsTrust {
    bool system_roots = true;
    std::string ca_pem;  // extra PEM certificates trusted besides (or instead of) the system's
};

// Receives the text of each message; when empty, texts go to pipelined_handler's sink.
using MessageSink = std::function<void(std::string_view)>;

// handle_message for the feed task: each text is decoded on the task's thread while the one
// before is applied on a thread of the sink's own (model::MessagePipeline), in order.
MessageSink pipelined_handler(model::StoreHandle store);

struct WsOptions {
    TlsTrust trust{};
    std::chrono::milliseconds reconnect_delay{5000};
    MessageSink on_message{};
    // Name lookup, connect, TLS and the WebSocket handshake together; then the attempt fails.
    std::chrono::milliseconds handshake_limit{30000};
    // From a close (the server's, or the client's own on a broken limit or rule) to the end of
    // the connection: the answer to the close and the teardown; then the socket is closed.
    std::chrono::milliseconds close_limit{3000};
    // Told the text each connection attempt ended with (the screen never shows it); must not throw.
    std::function<void(std::string_view)> on_attempt_end{};
    // Told when a connection is up, as `connected` turns true, before its first message; must not throw.
    std::function<void()> on_connected{};
};

struct QuicOptions {
    TlsTrust trust{};
    std::chrono::milliseconds reconnect_delay{5000};
    std::chrono::milliseconds idle_timeout{30000};  // also the limit of the whole handshake
    MessageSink on_message{};
    // What each connection allocates its QUIC state with; nullptr: the library's own allocator.
    const ngtcp2_mem* allocator = nullptr;
    // Told the text each connection attempt ended with (the screen never shows it); must not throw.
    std::function<void(std::string_view)> on_attempt_end{};
    // Told when a connection is up, as `connected` turns true, before its first message; must not throw.
    std::function<void()> on_connected{};
};

// The WebSocket feed task: connects, feeds every message to handle_message, and reconnects
// after the delay for as long as the runtime runs.
boost::asio::awaitable<void> run_ws_feed(std::string url, model::StoreHandle store, WsOptions options = {});

// The QUIC feed task, likewise.
boost::asio::awaitable<void> run_quic_feed(std::string quic_url, std::string api_key, model::StoreHandle store,
                                           QuicOptions options = {});

}  // namespace varediz::feed

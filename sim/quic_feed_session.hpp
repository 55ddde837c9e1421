#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "sim/quic_endpoint.hpp"
#include "sim/quic_server.hpp"

namespace varediz::sim {

// The feed side of a QUIC server: one session per connection (an ngtcp2 connection with its
// GnuTLS session) that answers the authentication line, sends the feed (the market or a
// recording) and plays the fault script; and what its sessions share: the configuration, the
// certificate, and the statistics, which other threads read.
class QuicFeed {
public:
    // Throws when the certificate or its key is missing or unusable.
    explicit QuicFeed(const QuicServerConfig& config);
    ~QuicFeed();
    QuicFeed(const QuicFeed&) = delete;
    QuicFeed& operator=(const QuicFeed&) = delete;

    // A session for a new client of `endpoint`, to be started with its first packet.
    std::shared_ptr<QuicEndpoint::Session> session(QuicEndpoint& endpoint, const QuicEndpoint::udp::endpoint& remote);

    std::vector<std::string> auth_lines() const;
    std::size_t messages_sent() const;
    std::size_t bytes_sent() const;
    std::size_t messages_acknowledged() const;

private:
    class Session;
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace varediz::sim

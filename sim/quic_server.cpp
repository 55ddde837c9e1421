/*
 * Joins a feed and a UDP endpoint into one server. The endpoint calls back for a session when a
 * new client appears and the feed makes it; the public methods forward to one of the two, the
 * endpoint for the port, datagram counts and stopping, the feed for authentication lines and
 * message counts.
 */
#include "sim/quic_server.hpp"

#include <syncstream>

#include "sim/quic_endpoint.hpp"
#include "sim/quic_feed_session.hpp"

namespace varediz::sim {

struct QuicServer::Impl {
    // Members are built in declaration order, so config is filled before feed and endpoint read
    // it.
    explicit Impl(QuicServerConfig c)
        : config(std::move(c)),
          feed(config),
          endpoint({.host = config.host,
                    .port = config.port,
                    .garbage = config.faults.garbage,
                    .never_answer = config.faults.never_answer}) {
        // With a configured port of 0, this holds the port the system picked.
        const auto& local = endpoint.local();
        if (config.log) {
            const std::string host = local.address().to_string();
            std::osyncstream(*config.log)
                << "varediz-are-sim: quic://" << (local.address().is_v6() ? '[' + host + ']' : host) << ':'
                << local.port() << std::endl;
        }
        // Comes last: the callback reaches feed and endpoint through `this`, so both must be
        // complete before a client can trigger it.
        endpoint.start([this](const QuicEndpoint::udp::endpoint& remote) { return feed.session(endpoint, remote); });
    }

    // The sessions use the feed, so the endpoint that owns them goes first.
    QuicServerConfig config;
    QuicFeed feed;
    QuicEndpoint endpoint;
};

QuicServer::QuicServer(QuicServerConfig config) : impl_(std::make_unique<Impl>(std::move(config))) {}

QuicServer::~QuicServer() { stop(); }

std::uint16_t QuicServer::port() const noexcept { return impl_->endpoint.local().port(); }

std::vector<std::string> QuicServer::auth_lines() const { return impl_->feed.auth_lines(); }

std::size_t QuicServer::messages_sent() const { return impl_->feed.messages_sent(); }

std::size_t QuicServer::bytes_sent() const { return impl_->feed.bytes_sent(); }

std::size_t QuicServer::messages_acknowledged() const { return impl_->feed.messages_acknowledged(); }

std::size_t QuicServer::datagrams_sent() const { return impl_->endpoint.datagrams_sent(); }

std::size_t QuicServer::sends() const { return impl_->endpoint.sends(); }

void QuicServer::stop() { impl_->endpoint.stop(); }

void QuicServer::shut_down() { impl_->endpoint.shut_down(); }

}  // namespace varediz::sim

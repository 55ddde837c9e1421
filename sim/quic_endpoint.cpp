/*
 * Runs one UDP socket and its connections on a single thread: a datagram is matched to its session
 * by destination connection ID, or offered to the accept function when the ID is unknown. `live_`
 * owns the sessions and records the IDs of each, while `by_cid_` only points into it, so both
 * change together. What sessions write leaves through send() or, gathered by `DatagramRuns`,
 * through send_run().
 */
#include "sim/quic_endpoint.hpp"

#include <gnutls/crypto.h>
#include <gnutls/gnutls.h>

#include <boost/asio/post.hpp>

#include <algorithm>
#include <cstring>
#include <future>
#include <stdexcept>

#include "feed/udp_runs.hpp"

namespace varediz::sim {

namespace net = boost::asio;

namespace {

std::string cid_key(const ngtcp2_cid& cid) { return {reinterpret_cast<const char*>(cid.data), cid.datalen}; }

}  // namespace

void random_bytes(std::uint8_t* dest, std::size_t size) {
    if (gnutls_rnd(GNUTLS_RND_RANDOM, dest, size) != 0) throw std::runtime_error("no random bytes");
}

QuicEndpoint::QuicEndpoint(Options options)
    : options_(std::move(options)), io_(std::make_unique<net::io_context>(1)) {
    const udp::endpoint where(net::ip::make_address(options_.host), options_.port);
    socket_.emplace(*io_);
    socket_->open(where.protocol());
    socket_->bind(where);
    // Sends are made synchronously from the endpoint's thread; in blocking mode a full buffer
    // would stall every connection.
    socket_->non_blocking(true);
    // Read back because port 0 lets the system choose the port.
    local_ = socket_->local_endpoint();
}

QuicEndpoint::~QuicEndpoint() { stop(); }

void QuicEndpoint::start(Accept accept) {
    accept_ = std::move(accept);
    // Queued before the thread starts, since run() returns at once when the context has no work.
    receive();
    thread_ = std::thread([this] { io_->run(); });
}

void QuicEndpoint::stop() {
    if (!io_) return;
    io_->stop();
    // After the join nothing else touches the maps. Sessions go before the context because their
    // timers belong to it.
    if (thread_.joinable()) thread_.join();
    by_cid_.clear();
    live_.clear();
    socket_.reset();
    io_.reset();
}

void QuicEndpoint::shut_down() {
    if (!io_) return;
    std::promise<void> closed;
    net::post(*io_, [&] {
        for (auto& entry : live_) entry.second.session->close_in_order();
        closed.set_value();
    });
    // The posted function uses `closed` by reference, so this frame must outlive it. The wait ends
    // only if the thread is running the context.
    closed.get_future().wait();
    stop();
}

void QuicEndpoint::receive() {
    socket_->async_receive_from(net::buffer(in_), peer_, [this](boost::system::error_code ec, std::size_t size) {
        if (ec == net::error::operation_aborted || !socket_ || !socket_->is_open()) return;
        if (!ec && options_.garbage)
            answer_with_garbage(size);
        else if (!ec && !options_.never_answer)
            on_datagram(size);
        // Re-armed only after the datagram is handled, because `in_` and `peer_` are shared by all
        // reads. Other receive errors don't end the loop.
        receive();
    });
}

void QuicEndpoint::on_datagram(std::size_t size) {
    ngtcp2_version_cid vc;
    // Short headers don't carry the length of their connection ID, so every ID issued here must
    // have `kCidLength` bytes.
    if (ngtcp2_pkt_decode_version_cid(&vc, in_.data(), size, kCidLength) != 0) return;
    std::shared_ptr<Session> s;
    if (const auto it = by_cid_.find({reinterpret_cast<const char*>(vc.dcid), vc.dcidlen}); it != by_cid_.end()) {
        s = live_.at(it->second).session;
    } else {
        ngtcp2_pkt_hd hd;
        if (ngtcp2_accept(&hd, in_.data(), size) != 0) return;
        try {
            s = accept_(peer_);
            // Entered before routing, as route() ignores sessions that are not in `live_`.
            live_.emplace(s.get(), Entry{s, {}});
            route(*s, hd.dcid);
            s->start(hd);
        } catch (const std::exception&) {
            if (s) drop(*s);
            return;
        }
    }
    if (!s->read(peer_, in_.data(), size)) drop(*s);
}

void QuicEndpoint::route(Session& session, const ngtcp2_cid& cid) {
    const auto it = live_.find(&session);
    if (it == live_.end()) return;
    it->second.cids.push_back(cid_key(cid));
    by_cid_[it->second.cids.back()] = &session;
}

void QuicEndpoint::unroute(Session& session, const ngtcp2_cid& cid) {
    const std::string key = cid_key(cid);
    if (const auto it = live_.find(&session); it != live_.end()) std::erase(it->second.cids, key);
    by_cid_.erase(key);
}

void QuicEndpoint::drop(Session& session) {
    session.cancel();
    const auto it = live_.find(&session);
    if (it == live_.end()) return;
    for (const std::string& key : it->second.cids) by_cid_.erase(key);
    // This may destroy the session, so callers hold a shared pointer across the call.
    live_.erase(it);
}

void QuicEndpoint::answer_with_garbage(std::size_t size) {
    std::array<std::uint8_t, kMaxDatagram> noise;
    const std::size_t n = std::min(size, noise.size());
    random_bytes(noise.data(), n);
    send(peer_, noise.data(), n);
}

void QuicEndpoint::send(const udp::endpoint& to, const std::uint8_t* data, std::size_t size) {
    boost::system::error_code ignored;  // a full buffer loses the packet; QUIC sends it again
    socket_->send_to(net::buffer(data, size), to, 0, ignored);
    datagrams_sent_.fetch_add(1, std::memory_order_relaxed);
    sends_.fetch_add(1, std::memory_order_relaxed);
}

void QuicEndpoint::send_run(const udp::endpoint& to, const std::uint8_t* data, std::size_t size, std::size_t segment) {
    if (size > segment && gso_) {
        if (feed::send_udp_run(socket_->native_handle(), to.data(), static_cast<socklen_t>(to.size()), data, size,
                               segment)) {
            // Rounds up to count a short last datagram: 3000 bytes in segments of 1200 make 4199 /
            // 1200 = 3.
            datagrams_sent_.fetch_add((size + segment - 1) / segment, std::memory_order_relaxed);
            sends_.fetch_add(1, std::memory_order_relaxed);
            return;
        }
        gso_ = false;  // not to be had on this path: one by one from now on
    }
    for (std::size_t at = 0; at < size; at += segment) send(to, data + at, std::min(segment, size - at));
}

void DatagramRuns::add(const std::uint8_t* packet, std::size_t size) {
    // A run holds equal sizes, so a larger packet starts a new one, while a shorter one is
    // appended and ends it below. With 1200-byte packets, 53 fit (63600 bytes) and the 54th
    // flushes first.
    if (size_ > 0 && (size > segment_ || size_ + size > run_.size() || size_ / segment_ == kRunDatagrams)) flush();
    if (size_ == 0) segment_ = size;
    std::memcpy(run_.data() + size_, packet, size);
    size_ += size;
    if (size < segment_) flush();
}

void DatagramRuns::flush() {
    if (size_ > 0) endpoint_.send_run(to_, run_.data(), size_, segment_);
    size_ = 0;
}

}  // namespace varediz::sim

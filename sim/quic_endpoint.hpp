#pragma once

#include <ngtcp2/ngtcp2.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace varediz::sim {

// Random bytes from GnuTLS, good for connection IDs and tokens.
void random_bytes(std::uint8_t* dest, std::size_t size);

// A UDP socket on a thread of its own carrying QUIC connections: it routes each datagram to its
// connection by connection ID, hands new ones to a session, and sends what sessions write, a run
// of datagrams in one system call where the kernel segments it (GSO). Everything runs on its
// thread, which is what ngtcp2 (not thread-safe) needs.
class QuicEndpoint {
public:
    using udp = boost::asio::ip::udp;
    static constexpr std::size_t kCidLength = 18;
    static constexpr std::size_t kMaxDatagram = 1500;

    // One connection as the endpoint drives it.
    class Session {
    public:
        virtual ~Session() = default;
        // The client's first Initial packet; throws when no connection can be made of it.
        virtual void start(const ngtcp2_pkt_hd& hd) = 0;
        // One datagram from the client; false: drop the connection.
        virtual bool read(const udp::endpoint& from, std::uint8_t* data, std::size_t size) = 0;
        // Closes with a CONNECTION_CLOSE, as a server shutting down in order does.
        virtual void close_in_order() = 0;
        // Stops its timers: it is being dropped.
        virtual void cancel() = 0;
    };
    using Accept = std::function<std::shared_ptr<Session>(const udp::endpoint& remote)>;

    struct Options {
        std::string host;
        std::uint16_t port = 0;
        bool garbage = false;       // answer every datagram with as many random bytes
        bool never_answer = false;  // read datagrams and answer none of them
    };

    // Binds at once; start() begins serving.
    explicit QuicEndpoint(Options options);
    ~QuicEndpoint();
    QuicEndpoint(const QuicEndpoint&) = delete;
    QuicEndpoint& operator=(const QuicEndpoint&) = delete;

    void start(Accept accept);
    // Drops every connection without a close, as a server that goes away: clients notice
    // through their idle time-out, or at once through the ICMP error of the closed port.
    void stop();
    // Closes every connection in order on the endpoint's thread, then stops.
    void shut_down();

    boost::asio::io_context& io() { return *io_; }
    const udp::endpoint& local() const { return local_; }

    // The connection ID `cid` leads to `session` from now on, or no more.
    void route(Session& session, const ngtcp2_cid& cid);
    void unroute(Session& session, const ngtcp2_cid& cid);
    void drop(Session& session);

    void send(const udp::endpoint& to, const std::uint8_t* data, std::size_t size);
    // Datagrams laid end to end, each `segment` bytes but the last, which may be shorter: one
    // system call for all of them where the kernel segments them, else one each.
    void send_run(const udp::endpoint& to, const std::uint8_t* data, std::size_t size, std::size_t segment);

    std::size_t datagrams_sent() const { return datagrams_sent_.load(std::memory_order_relaxed); }
    std::size_t sends() const { return sends_.load(std::memory_order_relaxed); }

private:
    struct Entry {
        std::shared_ptr<Session> session;
        std::vector<std::string> cids;
    };

    void receive();
    void on_datagram(std::size_t size);
    void answer_with_garbage(std::size_t size);

    Options options_;
    Accept accept_;
    udp::endpoint local_;
    std::array<std::uint8_t, 65536> in_{};
    udp::endpoint peer_;
    bool gso_ = true;  // until a batched send fails
    std::atomic<std::size_t> datagrams_sent_{0};
    std::atomic<std::size_t> sends_{0};  // the system calls that sent them
    // The sessions by each of their connection IDs; `live_` owns them.
    std::unordered_map<std::string, Session*> by_cid_;
    std::map<Session*, Entry> live_;
    // The context goes before the objects that use it, so it is destroyed after them.
    std::unique_ptr<boost::asio::io_context> io_;
    std::optional<udp::socket> socket_;
    std::thread thread_;
};

// Packets for one peer gathered into runs of one size (the last of a run may be shorter), each
// run sent at once.
class DatagramRuns {
public:
    DatagramRuns(QuicEndpoint& endpoint, const QuicEndpoint::udp::endpoint& to) : endpoint_(endpoint), to_(to) {}

    void add(const std::uint8_t* packet, std::size_t size);
    void flush();

private:
    // What the kernel segments from one send at most: a UDP length's worth, 64 datagrams.
    static constexpr std::size_t kRunBytes = 64000;
    static constexpr std::size_t kRunDatagrams = 64;

    QuicEndpoint& endpoint_;
    const QuicEndpoint::udp::endpoint& to_;
    std::size_t size_ = 0, segment_ = 0;
    std::array<std::uint8_t, kRunBytes> run_;
};

}  // namespace varediz::sim

#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace varediz::interop {

// The quic-go feed peer as a child process with a private directory for the files it writes.
// It serves until the destructor ends it.
class FeedPeer {
public:
    // `args` go to the peer after the ones naming its files; waits until it serves.
    explicit FeedPeer(const std::vector<std::string>& args);
    ~FeedPeer();
    FeedPeer(const FeedPeer&) = delete;
    FeedPeer& operator=(const FeedPeer&) = delete;

    std::uint16_t port() const { return port_; }
    const std::string& ca_pem() const { return ca_pem_; }
    // Every authentication line received, line feed removed, in order.
    std::vector<std::string> auth_lines() const;
    // What the peer reported, one event a line ("conn 1 from ...", "auth-fin 1", "error 1: ...").
    std::vector<std::string> events() const;
    // Asks the peer to close its oldest connection still waiting for the word.
    void close_connection();

private:
    void stop();

    std::filesystem::path dir_;
    pid_t pid_ = -1;
    int control_ = -1;  // the peer's standard input
    std::uint16_t port_ = 0;
    std::string ca_pem_;
};

struct PeerReading {
    int exit_status = -1;  // -1 when it did not end by itself
    std::string output;    // what it printed: "read N messages", or why it stopped
};

// Runs the peer as a client of the feed server at `address` (host:port), trusting `ca_pem`,
// until it has read `count` messages, checking each stream's framing, or failed.
PeerReading read_feed_with_peer(const std::string& address, const std::string& ca_pem, const std::string& api_key,
                                long count);

}  // namespace varediz::interop

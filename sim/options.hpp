#pragma once

#include <CLI/CLI.hpp>

#include <cstdint>
#include <optional>
#include <string>

#include "sim/quic_server.hpp"
#include "sim/server.hpp"

namespace varediz::sim {

// The simulator's command line. Files are only named here; the command reads and writes them.
struct SimOptions {
    ServerConfig ws = [] {
        ServerConfig c;
        c.port = 8765;
        return c;
    }();
    std::optional<std::uint16_t> quic_port;  // serve QUIC too
    QuicServerConfig quic;                   // the market and timing copied from `ws` by finish_options
    std::string tls_cert_file, tls_key_file;
    std::string quic_cert_file, quic_key_file;
    std::string ca_dir;  // --make-ca
    std::string log_file;

    // As given, before finish_options turns them into the configurations.
    long long update_ms = 250, afterhours_ms = 5000, ping_ms = 15000;
    bool invalid_utf8 = false, undecodable = false, oversize = false, big_frame = false;
    std::string ws_ping;
    bool ws_ping_set = false;

    // --record: the client's feed into a file, instead of serving anything.
    std::string record_file, from_url, ca_file;
    std::optional<std::string> api_key;
    // --replay: a recording served in place of the market.
    std::string replay_file;
    double speed = 1;
};

void add_options(CLI::App& cli, SimOptions& o);
// After parsing: the intervals, the injected WebSocket messages, and the options both servers share.
void finish_options(SimOptions& o);

}  // namespace varediz::sim

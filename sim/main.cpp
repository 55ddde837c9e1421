// varediz-are-sim: a feed server for trying the client without the real service.
#include <CLI/CLI.hpp>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <pthread.h>

#include "sim/pki.hpp"
#include "sim/quic_server.hpp"
#include "sim/server.hpp"

namespace {

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const std::filesystem::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out.flush()) throw std::runtime_error("cannot write " + path.string());
}

// A text of exactly `size` bytes that is a valid (ping) feed message when it is long enough.
std::string padded_message(std::size_t size) {
    return varediz::sim::padded_json_object(R"({"type":"ping"})", size);
}

}  // namespace

int main(int argc, char** argv) {
    using varediz::sim::Inject;
    CLI::App cli{"Feed simulator for varediz-are: a WebSocket server, and a QUIC server on request, sending a "
                 "pretend market",
                 "varediz-are-sim"};
    varediz::sim::ServerConfig config;
    config.port = 8765;
    varediz::sim::QuicServerConfig quic;
    std::optional<std::uint16_t> quic_port;
    std::string quic_cert_file, quic_key_file, ca_dir;
    std::string cert_file, key_file, log_file;
    long long update_ms = 250, afterhours_ms = 5000, ping_ms = 15000;
    bool invalid_utf8 = false, undecodable = false, oversize = false, big_frame = false;
    std::string ws_ping;
    bool ws_ping_set = false;

    cli.add_option("--host", config.host, "Address to listen on")->capture_default_str();
    cli.add_option("--port", config.port,
                   "WebSocket port; 0 picks a free one and prints it on the first line of the output")
        ->capture_default_str();
    cli.add_option("--tls-cert", cert_file, "PEM certificate chain: serve wss")->check(CLI::ExistingFile);
    auto* key_opt = cli.add_option("--tls-key", key_file, "PEM private key for --tls-cert")->check(CLI::ExistingFile);
    cli.add_option("--log", log_file, "Write the connection log here instead of stderr");
    cli.add_option("--symbols", config.market.symbols, "Number of symbols")->capture_default_str();
    cli.add_option("--seed", config.market.seed, "Seed of the pretend market")->capture_default_str();
    cli.add_option("--null-percent", config.market.null_percent, "Share of empty optional fields")
        ->check(CLI::Range(0, 100))
        ->capture_default_str();
    cli.add_option("--positional-percent", config.market.positional_percent, "Share of rows sent as arrays")
        ->check(CLI::Range(0, 100))
        ->capture_default_str();
    cli.add_option("--update-ms", update_ms, "Milliseconds between updates; 0: none")->capture_default_str();
    cli.add_option("--update-size", config.update_size, "Symbols per update")->capture_default_str();
    cli.add_option("--afterhours-ms", afterhours_ms, "Milliseconds between after-hours lists; 0: none")
        ->capture_default_str();
    cli.add_option("--afterhours-size", config.afterhours_size, "Rows per after-hours list")->capture_default_str();
    cli.add_option("--ping-ms", ping_ms, "Milliseconds between ping messages; 0: none")->capture_default_str();

    auto* quic_group = "QUIC";
    cli.add_option("--quic-port", quic_port,
                   "Serve QUIC on this port too, on the same --host; 0 picks a free one and prints it on the line "
                   "after the WebSocket port (or first, when --port is not 0)")
        ->group(quic_group);
    auto* quic_cert_opt =
        cli.add_option("--quic-cert", quic_cert_file, "PEM certificate chain for QUIC")->check(CLI::ExistingFile)->group(quic_group);
    auto* quic_key_opt =
        cli.add_option("--quic-key", quic_key_file, "PEM private key for --quic-cert")->check(CLI::ExistingFile)->group(quic_group);
    auto* make_ca_opt = cli.add_option("--make-ca", ca_dir,
                                       "Make a certification authority and a certificate for localhost, 127.0.0.1 "
                                       "and ::1; write DIR/ca.pem and use the certificate for QUIC")
                            ->group(quic_group);
    cli.add_option("--quic-burst", quic.burst.count, "After the snapshot, this many numbered updates at once")
        ->group(quic_group);
    cli.add_option("--quic-burst-bytes", quic.burst.bytes, "Size of each burst message")->group(quic_group);
    quic_cert_opt->needs(quic_key_opt);
    quic_key_opt->needs(quic_cert_opt);
    make_ca_opt->excludes(quic_cert_opt);

    auto* quic_faults = "QUIC faults";
    cli.add_flag("--quic-reject-key", quic.faults.reject_key, "Refuse every API key")->group(quic_faults);
    cli.add_flag("--quic-reply-no-lf", quic.faults.reply_without_line_feed,
                 "Finish the authentication reply without a line feed")
        ->group(quic_faults);
    cli.add_option("--quic-reply-size", quic.faults.reply_size, "Pad the accepting reply to this many bytes")
        ->group(quic_faults);
    cli.add_flag("--quic-reply-crlf", quic.faults.reply_crlf, "End the reply with CR LF")->group(quic_faults);
    cli.add_flag("--quic-oversize-stream", quic.faults.oversize_stream,
                 "After the snapshot, a stream announcing and sending 2,000,001 bytes")
        ->group(quic_faults);
    cli.add_flag("--quic-empty-stream", quic.faults.empty_stream, "After the snapshot, a stream announcing 0 bytes")
        ->group(quic_faults);
    cli.add_flag("--quic-short-stream", quic.faults.short_stream,
                 "After the snapshot, a stream that ends before its announced length")
        ->group(quic_faults);
    cli.add_flag("--quic-doubled-stream", quic.faults.doubled_stream,
                 "After the snapshot, two length-prefixed messages on one stream")
        ->group(quic_faults);
    cli.add_option("--quic-close-after", quic.faults.close_after, "Close the connection after this many messages")
        ->group(quic_faults);
    cli.add_flag("--quic-never-answer", quic.faults.never_answer, "Read every datagram and answer none")
        ->group(quic_faults);

    auto* faults = "Faults";
    cli.add_flag("--no-snapshot", [&](std::int64_t) { config.snapshot = false; }, "Send no snapshot on connect")
        ->group(faults);
    cli.add_option("--close-after", config.close_after, "Close after this many messages")->group(faults);
    cli.add_option("--close-reason", config.close_reason, "Reason text of that close")->group(faults);
    cli.add_flag("--binary", config.binary, "Send the feed as binary frames")->group(faults);
    cli.add_flag("--invalid-utf8", invalid_utf8, "After the snapshot, a binary frame that is not UTF-8")
        ->group(faults);
    cli.add_flag("--undecodable", undecodable, "After the snapshot, a text that is no feed message")->group(faults);
    cli.add_flag("--oversize", oversize, "After the snapshot, a message of 64 MiB + 1 byte")->group(faults);
    cli.add_flag("--big-frame", big_frame, "After the snapshot, a single frame of 16 MiB + 1 byte")->group(faults);
    cli.add_option("--ws-ping", ws_ping, "After the snapshot, a WebSocket ping with this payload")
        ->each([&](const std::string&) { ws_ping_set = true; })
        ->group(faults);
    cli.add_flag("--stall", config.stall, "Complete the handshake, then send nothing")->group(faults);
    key_opt->needs(cli.get_option("--tls-cert"));
    cli.get_option("--tls-cert")->needs(key_opt);

    CLI11_PARSE(cli, argc, argv);

    config.update_interval = std::chrono::milliseconds(std::max(0LL, update_ms));
    config.afterhours_interval = std::chrono::milliseconds(std::max(0LL, afterhours_ms));
    config.ping_interval = std::chrono::milliseconds(std::max(0LL, ping_ms));
    if (ws_ping_set) config.after_snapshot.push_back({Inject::Kind::ping, ws_ping.substr(0, 125)});
    if (invalid_utf8) config.after_snapshot.push_back({Inject::Kind::binary, "\xC3\x28 not UTF-8 \xFF"});
    if (undecodable) config.after_snapshot.push_back({Inject::Kind::text, "this is no feed message"});
    if (big_frame) config.after_snapshot.push_back({Inject::Kind::text, padded_message((16u << 20) + 1)});
    if (oversize) config.after_snapshot.push_back({Inject::Kind::text, padded_message((64u << 20) + 1), 1u << 20});

    quic.host = config.host;
    quic.market = config.market;
    quic.snapshot = config.snapshot;
    quic.update_interval = config.update_interval;
    quic.update_size = config.update_size;
    quic.afterhours_interval = config.afterhours_interval;
    quic.afterhours_size = config.afterhours_size;
    quic.ping_interval = config.ping_interval;

    std::ofstream log;
    try {
        if (!cert_file.empty()) {
            config.tls_cert_pem = read_file(cert_file);
            config.tls_key_pem = read_file(key_file);
        }
        if (!quic_cert_file.empty()) {
            quic.tls_cert_pem = read_file(quic_cert_file);
            quic.tls_key_pem = read_file(quic_key_file);
        }
        if (!ca_dir.empty()) {
            const auto pki = varediz::sim::make_test_pki({"localhost", "127.0.0.1", "::1"});
            std::filesystem::create_directories(ca_dir);
            write_file(std::filesystem::path(ca_dir) / "ca.pem", pki.ca_pem);
            quic.tls_cert_pem = pki.cert_pem;
            quic.tls_key_pem = pki.key_pem;
        }
        if (quic_port && quic.tls_cert_pem.empty())
            throw std::runtime_error("--quic-port needs --quic-cert and --quic-key, or --make-ca");
        if (!log_file.empty()) {
            log.open(log_file, std::ios::app);
            if (!log) throw std::runtime_error("cannot write " + log_file);
            config.log = &log;
        } else {
            config.log = &std::cerr;
        }
        quic.log = config.log;
    } catch (const std::exception& e) {
        std::cerr << "varediz-are-sim: " << e.what() << '\n';
        return 1;
    }

    // Block the stop signals before the server thread exists, then wait for one here.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    sigaddset(&stop_signals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

    try {
        varediz::sim::Server server(config);
        std::optional<varediz::sim::QuicServer> quic_server;
        if (quic_port) {
            quic.port = *quic_port;
            quic_server.emplace(quic);
        }
        // The ports asked for as 0, WebSocket first.
        if (config.port == 0) std::cout << server.port() << '\n';
        if (quic_port == 0) std::cout << quic_server->port() << '\n';
        std::cout.flush();
        int sig = 0;
        sigwait(&stop_signals, &sig);
        if (quic_server) quic_server->stop();
        server.stop();
    } catch (const std::exception& e) {
        std::cerr << "varediz-are-sim: " << e.what() << '\n';
        return 1;
    }
    return 0;
}

// varediz-are-sim: a feed server for trying the client without the real service.
#include <CLI/CLI.hpp>

#include <csignal>
#include <fstream>
#include <iostream>
#include <iterator>
#include <pthread.h>

#include "sim/server.hpp"

namespace {

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A text of exactly `size` bytes that is a valid (ping) feed message when it is long enough.
std::string padded_message(std::size_t size) {
    std::string text = R"({"type":"ping","pad":")";
    const std::string tail = "\"}";
    if (size > text.size() + tail.size()) text.append(size - text.size() - tail.size(), 'x');
    text += tail;
    text.resize(size, ' ');
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    using varediz::sim::Inject;
    CLI::App cli{"Feed simulator for varediz-are: a WebSocket server sending a pretend market",
                 "varediz-are-sim"};
    varediz::sim::ServerConfig config;
    config.port = 8765;
    std::string cert_file, key_file, log_file;
    long long update_ms = 250, afterhours_ms = 5000, ping_ms = 15000;
    bool invalid_utf8 = false, undecodable = false, oversize = false, big_frame = false;
    std::string ws_ping;
    bool ws_ping_set = false;

    cli.add_option("--host", config.host, "Address to listen on")->capture_default_str();
    cli.add_option("--port", config.port, "Port to listen on; 0 picks a free one and prints it")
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

    std::ofstream log;
    try {
        if (!cert_file.empty()) {
            config.tls_cert_pem = read_file(cert_file);
            config.tls_key_pem = read_file(key_file);
        }
        if (!log_file.empty()) {
            log.open(log_file, std::ios::app);
            if (!log) throw std::runtime_error("cannot write " + log_file);
            config.log = &log;
        } else {
            config.log = &std::cerr;
        }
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

    const bool print_port = config.port == 0;
    try {
        varediz::sim::Server server(config);
        if (print_port) std::cout << server.port() << std::endl;
        int sig = 0;
        sigwait(&stop_signals, &sig);
        server.stop();
    } catch (const std::exception& e) {
        std::cerr << "varediz-are-sim: " << e.what() << '\n';
        return 1;
    }
    return 0;
}

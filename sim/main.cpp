// varediz-are-sim: a feed server for trying the client without the real service.
#include <CLI/CLI.hpp>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iostream>
#include <iterator>
#include <optional>
#include <pthread.h>
#include <syncstream>

#include "base/hide_args.hpp"
#include "base/version.hpp"
#include "sim/options.hpp"
#include "sim/pki.hpp"
#include "sim/quic_server.hpp"
#include "sim/recorder.hpp"
#include "sim/recording.hpp"
#include "sim/server.hpp"

namespace {

// Reads the whole file unchanged. A path that cannot be opened throws, which main turns into a
// message and status 1.
std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const std::filesystem::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    // Flushing first brings out errors that buffering would hide, such as a full disk; the
    // destructor would drop them silently.
    if (!out.flush()) throw std::runtime_error("cannot write " + path.string());
}

// Blocks the signals in this thread and in the threads it starts from now on, for sigwait.
sigset_t block_signals(std::initializer_list<int> which) {
    sigset_t signals;
    sigemptyset(&signals);
    for (const int sig : which) sigaddset(&signals, sig);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    return signals;
}

std::string megabytes(std::uint64_t bytes) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(bytes) / 1e6);
    return text;
}

// --record: the feed into the file until a signal says stop (status 0) or the file fails (1).
int record(const varediz::sim::SimOptions& o) {
    varediz::sim::RecorderConfig config;
    config.file = o.record_file;
    config.from = o.from_url;
    config.api_key = o.api_key;
    try {
        if (!o.ca_file.empty()) config.ca_pem = read_file(o.ca_file);
    } catch (const std::exception& e) {
        std::cerr << "varediz-are-sim: " << e.what() << '\n';
        return 1;
    }
    // Blocked before the feed task's threads exist, so that only the wait below takes them.
    const sigset_t signals = block_signals({SIGINT, SIGTERM, SIGHUP});

    std::optional<varediz::sim::Recorder> recorder;
    try {
        recorder.emplace(config);
    } catch (const std::exception& e) {
        std::cerr << "varediz-are-sim: " << o.record_file << ": " << e.what() << '\n';
        return 1;
    }
    const auto failed = [&](const std::string& why) {
        std::cerr << "varediz-are-sim: cannot write " << o.record_file << ": " << why
                  << "; what was written before stays readable\n";
        return 1;
    };
    using Clock = std::chrono::steady_clock;
    auto next_report = Clock::now() + std::chrono::seconds(1);
    for (;;) {
        const timespec wait{0, 200'000'000};
        if (sigtimedwait(&signals, nullptr, &wait) >= 0) break;
        if (const auto failure = recorder->failure()) {
            recorder->stop();
            return failed(*failure);
        }
        if (Clock::now() < next_report) continue;
        next_report += std::chrono::seconds(1);
        recorder->flush();
        const auto p = recorder->progress();
        std::cerr << "varediz-are-sim: recording " << o.record_file << ": "
                  << (p.connected ? "connected" : "not connected") << ", " << p.connections << " connections, "
                  << p.messages << " messages, " << megabytes(p.bytes) << ", file " << megabytes(p.file_bytes)
                  << std::endl;
    }
    const bool finished = recorder->stop();
    if (const auto failure = recorder->failure(); !finished && failure) return failed(*failure);
    const auto p = recorder->progress();
    std::cerr << "varediz-are-sim: recorded " << p.messages << " messages, " << p.bytes << " bytes, in "
              << p.file_bytes << " bytes to " << o.record_file << std::endl;
    std::cerr.flush();
    // The feed task may wait in a name lookup that nothing interrupts: the file is done.
    std::_Exit(0);
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App cli{"Feed simulator for varediz-are: a WebSocket server, and a QUIC server on request, sending a "
                 "pretend market",
                 "varediz-are-sim"};
    cli.set_version_flag("-V,--version", std::string(varediz::kVersionText), "Print version");
    varediz::sim::SimOptions o;
    varediz::sim::add_options(cli, o);
    CLI11_PARSE(cli, argc, argv);
    // The recorder's key, out of the command line that every user of the machine can read.
    varediz::hide_option_values(argc, argv, "--api-key", varediz::takes_value_of(cli));
    varediz::sim::finish_options(o);
    if (!o.record_file.empty()) return record(o);
    auto& config = o.ws;
    auto& quic = o.quic;

    std::ofstream log;
    try {
        if (config.replay) {
            // Read through once before listening: a file that is no recording is refused here.
            const auto summary = varediz::sim::summarize_recording(config.replay->path);
            std::cerr << varediz::sim::describe(summary, config.replay->path);
            if (summary.cut)
                std::cerr << "varediz-are-sim: warning: " << config.replay->path << ": " << *summary.cut
                          << "; served up to its last whole record\n";
        }
        if (!o.tls_cert_file.empty()) {
            config.tls_cert_pem = read_file(o.tls_cert_file);
            config.tls_key_pem = read_file(o.tls_key_file);
        }
        if (!o.quic_cert_file.empty()) {
            quic.tls_cert_pem = read_file(o.quic_cert_file);
            quic.tls_key_pem = read_file(o.quic_key_file);
        }
        if (!o.ca_dir.empty()) {
            const auto pki = varediz::sim::make_test_pki({"localhost", "127.0.0.1", "::1"});
            std::filesystem::create_directories(o.ca_dir);
            write_file(std::filesystem::path(o.ca_dir) / "ca.pem", pki.ca_pem);
            quic.tls_cert_pem = pki.cert_pem;
            quic.tls_key_pem = pki.key_pem;
        }
        if (!o.log_file.empty()) {
            log.open(o.log_file, std::ios::app);
            if (!log) throw std::runtime_error("cannot write " + o.log_file);
            config.log = &log;
        } else {
            config.log = &std::cerr;
        }
        quic.log = config.log;
    } catch (const std::exception& e) {
        std::cerr << "varediz-are-sim: " << e.what() << '\n';
        return 1;
    }

    // Block the signals before the server thread exists, then wait for them here: SIGUSR1 asks
    // for the count of messages and bytes sent, the others stop the servers.
    const sigset_t signals = block_signals({SIGINT, SIGTERM, SIGHUP, SIGUSR1});

    try {
        varediz::sim::Server server(config);
        std::optional<varediz::sim::QuicServer> quic_server;
        if (o.quic_port) quic_server.emplace(quic);
        // The ports asked for as 0, WebSocket first.
        if (config.port == 0) std::cout << server.port() << '\n';
        if (o.quic_port == 0) std::cout << quic_server->port() << '\n';
        std::cout.flush();
        int sig = 0;
        while (sigwait(&signals, &sig) == 0 && sig == SIGUSR1) {
            const std::size_t messages = server.messages_sent() + (quic_server ? quic_server->messages_sent() : 0);
            const std::size_t bytes = server.bytes_sent() + (quic_server ? quic_server->bytes_sent() : 0);
            std::osyncstream(*config.log) << "SENT " << messages << ' ' << bytes << std::endl;
        }
        if (quic_server) {
            // For measuring a client over a long run: how much of the feed it took.
            std::osyncstream(*quic.log) << "varediz-are-sim: QUIC feed messages sent " << quic_server->messages_sent()
                                        << ", acknowledged " << quic_server->messages_acknowledged() << std::endl;
            quic_server->shut_down();
        }
        server.stop();
    } catch (const std::exception& e) {
        std::cerr << "varediz-are-sim: " << e.what() << '\n';
        return 1;
    }
    return 0;
}

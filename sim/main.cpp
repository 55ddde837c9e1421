// varediz-are-sim: a feed server for trying the client without the real service.
#include <CLI/CLI.hpp>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <pthread.h>
#include <syncstream>

#include "base/version.hpp"
#include "sim/options.hpp"
#include "sim/pki.hpp"
#include "sim/quic_server.hpp"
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

}  // namespace

// Files and log are dealt with before any server is built, so a bad path ends the run early with
// status 1.
int main(int argc, char** argv) {
    CLI::App cli{"Feed simulator for varediz-are: a WebSocket server, and a QUIC server on request, sending a "
                 "pretend market",
                 "varediz-are-sim"};
    cli.set_version_flag("-V,--version", std::string(varediz::kVersionText), "Print version");
    varediz::sim::SimOptions o;
    varediz::sim::add_options(cli, o);
    // Returns from main by itself after --help, --version or a bad option.
    CLI11_PARSE(cli, argc, argv);
    varediz::sim::finish_options(o);
    auto& config = o.ws;
    auto& quic = o.quic;

    // Declared outside the try block because the configurations keep a pointer to it, which the
    // servers use until the end.
    std::ofstream log;
    try {
        if (!o.tls_cert_file.empty()) {
            config.tls_cert_pem = read_file(o.tls_cert_file);
            config.tls_key_pem = read_file(o.tls_key_file);
        }
        if (!o.quic_cert_file.empty()) {
            quic.tls_cert_pem = read_file(o.quic_cert_file);
            quic.tls_key_pem = read_file(o.quic_key_file);
        }
        if (!o.ca_dir.empty()) {
            // The certificate covers the names of this machine, and ca.pem is what a client needs
            // to verify it. The server's key stays in memory. Coming after the files, this pair
            // would replace one read from quic_cert_file.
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
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGHUP);
    sigaddset(&signals, SIGUSR1);
    // New threads inherit this mask. If one were left with a signal unblocked, the signal could
    // end the process there and sigwait would not see it.
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    try {
        varediz::sim::Server server(config);
        std::optional<varediz::sim::QuicServer> quic_server;
        if (o.quic_port) quic_server.emplace(quic);
        // The ports asked for as 0, WebSocket first.
        if (config.port == 0) std::cout << server.port() << '\n';
        // An empty optional does not equal 0, so quic_server exists whenever this line prints.
        if (o.quic_port == 0) std::cout << quic_server->port() << '\n';
        // Through a pipe the output is buffered, and a script waiting for the port would otherwise
        // hang.
        std::cout.flush();
        int sig = 0;
        // SIGUSR1 reports and waits again; another signal, or a failing sigwait, leaves the loop
        // and stops the servers.
        while (sigwait(&signals, &sig) == 0 && sig == SIGUSR1) {
            const std::size_t messages = server.messages_sent() + (quic_server ? quic_server->messages_sent() : 0);
            const std::size_t bytes = server.bytes_sent() + (quic_server ? quic_server->bytes_sent() : 0);
            // osyncstream hands the line over in one piece at the semicolon, so it is not mixed
            // with output other threads write the same way.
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

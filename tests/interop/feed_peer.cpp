#include "feed_peer.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <thread>

extern char** environ;

namespace varediz::interop {
namespace {

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

void check(int result, const char* what) {
    if (result != 0) throw std::system_error(result, std::generic_category(), what);
}

}  // namespace

FeedPeer::FeedPeer(const std::vector<std::string>& args) {
    std::string dir_template = (std::filesystem::temp_directory_path() / "feedpeer.XXXXXX").string();
    if (!mkdtemp(dir_template.data())) throw std::system_error(errno, std::generic_category(), "mkdtemp");
    dir_ = dir_template;

    std::vector<std::string> argv_text = {FEEDPEER_PATH,
                                          "-port-file", (dir_ / "port").string(),
                                          "-ca-file", (dir_ / "ca.pem").string(),
                                          "-auth-log", (dir_ / "auth.log").string(),
                                          "-close-on-stdin"};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);

    // A peer that died must fail the test, not end it through SIGPIPE.
    signal(SIGPIPE, SIG_IGN);
    int control[2];
    if (pipe2(control, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category(), "pipe2");
    control_ = control[1];
    const std::string events_path = (dir_ / "events.log").string();
    posix_spawn_file_actions_t actions;
    check(posix_spawn_file_actions_init(&actions), "posix_spawn_file_actions_init");
    posix_spawn_file_actions_adddup2(&actions, control[0], STDIN_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, events_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int spawned = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(control[0]);
    check(spawned, "posix_spawn feedpeer");

    // The port file appears last, once the peer serves.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!std::filesystem::exists(dir_ / "port")) {
        if (waitpid(pid_, nullptr, WNOHANG) == pid_) pid_ = -1;
        if (pid_ < 0 || std::chrono::steady_clock::now() > deadline) {
            const std::string said = read_file(dir_ / "events.log");
            stop();
            throw std::runtime_error("feedpeer did not start serving: " + said);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    port_ = static_cast<std::uint16_t>(std::stoul(read_file(dir_ / "port")));
    ca_pem_ = read_file(dir_ / "ca.pem");
}

FeedPeer::~FeedPeer() { stop(); }

void FeedPeer::stop() {
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
    if (control_ >= 0) close(control_);
    control_ = -1;
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
}

std::vector<std::string> FeedPeer::auth_lines() const { return lines_of(read_file(dir_ / "auth.log")); }

std::vector<std::string> FeedPeer::events() const { return lines_of(read_file(dir_ / "events.log")); }

void FeedPeer::close_connection() {
    if (write(control_, "close\n", 6) != 6) throw std::system_error(errno, std::generic_category(), "feedpeer stdin");
}

}  // namespace varediz::interop

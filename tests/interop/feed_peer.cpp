/*
 * Runs the feed peer program as a child process, either as a server that lives as long as a
 * FeedPeer or as a client for one bounded run. Both ways go through spawn_peer and exchange data
 * with the child through files in a fresh temporary directory, which is removed at the end. The
 * server also has a pipe as its standard input, over which it's told to close a connection.
 * Waiting is done by polling every 10 ms against a deadline, so a stuck child can't hang the start
 * or the client run.
 */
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

// A file that can't be opened reads as empty, so callers may ask before the peer has created it.
std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// A final line feed adds no empty line: "a\nb\n" gives two lines, and empty text gives none.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// For the posix_spawn family, which returns the error number instead of setting errno.
void check(int result, const char* what) {
    if (result != 0) throw std::system_error(result, std::generic_category(), what);
}

std::filesystem::path make_private_dir() {
    std::string dir = (std::filesystem::temp_directory_path() / "feedpeer.XXXXXX").string();
    // mkdtemp overwrites the X's in place, so it needs the string's own writable buffer.
    if (!mkdtemp(dir.data())) throw std::system_error(errno, std::generic_category(), "mkdtemp");
    return dir;
}

// Starts the peer with `args`, its standard input from `in` (or nothing when -1) and its
// standard output and error into the file `out`.
pid_t spawn_peer(std::vector<std::string> args, int in, const std::filesystem::path& out) {
    // Has to come before argv is built: inserting moves the strings, which would leave pointers
    // taken earlier dangling.
    args.insert(args.begin(), FEEDPEER_PATH);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    check(posix_spawn_file_actions_init(&actions), "posix_spawn_file_actions_init");
    if (in >= 0)
        posix_spawn_file_actions_adddup2(&actions, in, STDIN_FILENO);
    else
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // The actions run in the order added, so standard output already is the file here and both
    // streams share one file offset.
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    check(spawned, "posix_spawn feedpeer");
    return pid;
}

}  // namespace

FeedPeer::FeedPeer(const std::vector<std::string>& args) : dir_(make_private_dir()) {
    std::vector<std::string> all = {"-port-file", (dir_ / "port").string(),      "-ca-file", (dir_ / "ca.pem").string(),
                                    "-auth-log",  (dir_ / "auth.log").string(), "-close-on-stdin"};
    all.insert(all.end(), args.begin(), args.end());

    // A peer that died must fail the test, not end it through SIGPIPE.
    signal(SIGPIPE, SIG_IGN);
    // Close-on-exec keeps the child from inheriting the write end, which would stop it from ever
    // seeing end of file on its input. The copy made by dup2 as its standard input stays open.
    int control[2];
    if (pipe2(control, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category(), "pipe2");
    control_ = control[1];
    try {
        pid_ = spawn_peer(all, control[0], dir_ / "events.log");
    } catch (...) {
        close(control[0]);
        // The destructor doesn't run when the constructor throws, so the pipe and directory are
        // released here.
        stop();
        throw;
    }
    // With only the child holding the read end, writing after its death fails instead of filling
    // the pipe.
    close(control[0]);

    // The port file appears last, once the peer serves.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!std::filesystem::exists(dir_ / "port")) {
        // The child has exited and been reaped, so its pid is forgotten before stop() could signal
        // or wait for it.
        if (waitpid(pid_, nullptr, WNOHANG) == pid_) pid_ = -1;
        if (pid_ < 0 || std::chrono::steady_clock::now() > deadline) {
            // Read before stop(), which deletes the directory with the log in it.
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

// May run more than once, since each handle is reset after its release. The child is reaped before
// the directory goes, so it can't still be writing there.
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
    // A dead peer shows up here as an exception, because the constructor has SIGPIPE ignored.
    if (write(control_, "close\n", 6) != 6) throw std::system_error(errno, std::generic_category(), "feedpeer stdin");
}


PeerReading read_feed_with_peer(const std::string& address, const std::string& ca_pem, const std::string& api_key,
                                long count) {
    const auto dir = make_private_dir();
    // The temporary stream is closed at the end of this statement, so the certificate is on disk
    // before the peer starts.
    std::ofstream(dir / "ca.pem", std::ios::binary) << ca_pem;
    const pid_t pid = spawn_peer({"-connect", address, "-trust", (dir / "ca.pem").string(), "-key", api_key, "-count",
                                  std::to_string(count)},
                                 -1, dir / "out.log");
    PeerReading reading;
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(25);
    while (waitpid(pid, &status, WNOHANG) != pid) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            // SIGKILL can't be caught, so this blocking wait is short; it also fills in the status
            // used below.
            waitpid(pid, &status, 0);
            reading.output = "(killed at the time limit) ";
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // A child ended by a signal, including the kill above, has no exit code and gives -1.
    reading.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    // Appended, so the note about the time limit stays in front of what the peer printed.
    reading.output += read_file(dir / "out.log");
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
    return reading;
}

}  // namespace varediz::interop

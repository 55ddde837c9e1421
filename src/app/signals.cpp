#include "app/signals.hpp"

#include <csignal>
#include <cstdlib>

#include <unistd.h>

#include "term/terminal.hpp"

namespace varediz::app {

namespace {

// Set by the handler, read by the loop: a handler may only write a volatile sig_atomic_t (or a
// lock-free atomic) at file scope.
volatile std::sig_atomic_t g_requested = 0;

extern "C" void on_terminate(int sig) { g_requested = sig; }

extern "C" void on_fatal(int sig) {
    term::emergency_restore();
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

void set_handler(int sig, void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    // No SA_RESTART: a pending input wait returns early so the loop sees the request.
    action.sa_flags = 0;
    sigaction(sig, &action, nullptr);
}

}  // namespace

void install_signal_handlers() {
    for (int sig : {SIGTERM, SIGHUP, SIGINT}) set_handler(sig, on_terminate);
    for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) set_handler(sig, on_fatal);
    std::signal(SIGPIPE, SIG_IGN);
}

int termination_requested() { return g_requested; }

void reraise(int sig) {
    std::signal(sig, SIG_DFL);
    std::raise(sig);
    std::_Exit(128 + sig);
}

}  // namespace varediz::app

#pragma once

namespace varediz::app {

// SIGTERM, SIGHUP and SIGINT ask the loop to end normally (the terminal is put back); fatal
// signals put the terminal back in the handler before the process dies.
void install_signal_handlers();

// The number of the signal that asked to end, or 0.
int termination_requested();

// Ends the process with the usual status for `sig`.
[[noreturn]] void reraise(int sig);

}  // namespace varediz::app

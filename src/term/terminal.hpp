#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "term/cells.hpp"
#include "term/events.hpp"

namespace varediz::term {

class TerminalError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The full-screen terminal on ncursesw: raw mode, the alternate screen and mouse capture while
// it is open. Frames are drawn into an in-memory buffer and flushed; ncurses sends only what
// changed.
class Terminal {
public:
    // Enters raw mode, the alternate screen and mouse capture. Throws TerminalError.
    Terminal();
    // Puts the terminal back if restore() has not run (the error path).
    ~Terminal();
    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;

    // The normal end: leaves raw mode, the alternate screen and mouse capture, shows the
    // cursor. Throws TerminalError.
    void restore();

    // Current size, or nullopt when it cannot be queried.
    std::optional<Size> size() const;

    // A cleared buffer of the terminal's current size to draw the next frame into.
    Buffer& begin_frame();
    // Sends the frame drawn since begin_frame(). Throws TerminalError.
    void end_frame();

    // Waits up to `timeout` for an input event. Throws TerminalError.
    std::optional<Event> poll(std::chrono::milliseconds timeout);

private:
    // Puts the terminal back after a half-finished construction, keeping the error that caused it.
    void abandon() noexcept;

    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Puts the terminal modes back from a signal handler (async-signal-safe): the saved terminal
// attributes, then the escape sequences that leave the alternate screen and mouse capture and
// show the cursor. Does nothing when no Terminal is open.
void emergency_restore() noexcept;

}  // namespace varediz::term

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

struct Size {
    std::uint16_t cols = 0;
    std::uint16_t rows = 0;
};

// Hands frames to the standard window of ncurses' current screen. Only the cells that differ
// from the frame handed over before go, a span from the first to the last of each row, so a
// frame that changes little costs ncurses little; ncurses still decides what to send. The
// whole frame goes the first time, when its size changes and after forget().
class FrameWriter {
public:
    // Takes the colour support of the current screen, so colours must be started first.
    FrameWriter();

    void write(const Buffer& frame);
    // The window no longer holds the last frame (it was resized): the next frame goes whole.
    void forget() { shown_valid_ = false; }

private:
    // ncurses colour number for a cell colour; `bright` is set when an 8-colour terminal
    // shows a bright palette entry as bold.
    int color_number(const Color& c, bool* bright);
    void put(std::uint16_t x, std::uint16_t y, const Cell& cell);

    Buffer shown_;  // the frame the window holds when shown_valid_
    bool shown_valid_ = false;
    bool colors_ = false;
    bool direct_ = false;
    int palette_ = 0;
    // Dark gray where the palette has no bright black: bold black would vanish on a black
    // background wherever bold does not brighten, so it is the default colour, dimmed.
    bool gray_by_attribute_ = false;
    bool gray_dim_ = false;
    int last_rgb_ = -1;  // the last 24-bit colour mapped to the palette, and its entry
    int last_number_ = 0;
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

// One read from the keyboard of ncurses' current screen, waiting up to `timeout`. `got` is
// false after a time-out or an error; an empty `event` is input that means nothing (an unknown
// escape sequence, dropped whole).
struct InputRead {
    bool got = false;
    std::optional<Event> event;
};
InputRead read_input(std::chrono::milliseconds timeout);

// Puts the terminal modes back from a signal handler (async-signal-safe): the saved terminal
// attributes, then the escape sequences that leave the alternate screen and mouse capture and
// show the cursor. Does nothing when no Terminal is open.
void emergency_restore() noexcept;

}  // namespace varediz::term

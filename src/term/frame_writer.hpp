#pragma once

#include <cstdint>

#include "term/cells.hpp"
#include "term/palette.hpp"

namespace varediz::term {

// Hands frames to the standard window of ncurses' current screen. Only the cells that differ
// from the frame handed over before go, a span from the first to the last of each row, so a
// frame that changes little costs ncurses little; ncurses still decides what to send. The
// whole frame goes the first time, when its size changes and after forget().
class FrameWriter {
public:
    // Takes the colour support of the current screen, so colours must be started first. Cells
    // are shown in the colours for the terminal's background.
    explicit FrameWriter(Background background = Background::Dark);

    void write(const Buffer& frame);
    // The window no longer holds the last frame (it was resized): the next frame goes whole.
    void forget() { shown_valid_ = false; }

private:
    // ncurses colour number for a cell colour; `bright` is set when an 8-colour terminal
    // shows a bright palette entry as bold.
    int color_number(const Color& c, bool* bright);
    void put(std::uint16_t x, std::uint16_t y, const Cell& cell);

    Background background_;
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

}  // namespace varediz::term

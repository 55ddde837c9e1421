#pragma once

#include <cstddef>

#include "model/store.hpp"
#include "term/cells.hpp"
#include "term/terminal.hpp"

namespace varediz::screen {

// Draws the scanner or after-hours table of the current tab into `area`; returns the view's
// row count. The caller holds the store's lock.
std::size_t draw_table(const model::AppState& state, term::Rect area, term::Buffer& buf);

// Draws the whole frame into `buf`. The caller holds the store's lock.
void render_screen(const model::AppState& state, term::Buffer& buf);

// One frame: locks the store, draws into the terminal's buffer, unlocks, flushes.
// Throws term::TerminalError when the terminal fails.
void draw_screen(term::Terminal& terminal, const model::StoreHandle& store);

}  // namespace varediz::screen

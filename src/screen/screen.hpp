#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include "model/store.hpp"
#include "model/summary.hpp"
#include "term/cells.hpp"

namespace varediz::screen {

// The rows the table of the current tab shows, built once per frame. The pointers are valid
// while the store's lock is held and the store is unchanged.
struct View {
    bool after_hours = false;
    std::vector<const model::SymbolRow*> rows;    // scanner tabs
    std::vector<const model::AhRow*> ah_rows;     // the after-hours tab
    std::size_t size() const { return after_hours ? ah_rows.size() : rows.size(); }
};

// The current tab's view: after_hours_view for tab 8, scanner_view otherwise.
View build_view(const model::AppState& state);

// The data rows the table shows on a terminal of this size, and so the rows one PageUp or
// PageDown moves; 20 when the size is unknown. The loop and the layout share it.
std::size_t page_size(std::optional<term::Size> size);

// Draws the scanner or after-hours table of the current tab into `area`; returns the view's
// row count. The caller holds the store's lock.
std::size_t draw_table(const model::AppState& state, term::Rect area, term::Buffer& buf);
// The same with the view already built (it must be the view of `state`).
std::size_t draw_table(const model::AppState& state, const View& view, term::Rect area, term::Buffer& buf);

// Draws the whole frame onto the blank buffer `buf`. The caller holds the store's lock.
void render_screen(const model::AppState& state, term::Buffer& buf);
// The same with the summary and the view already computed (they must be those of `state`).
void render_screen(const model::AppState& state, const model::Summary& summary, const View& view,
                   term::Buffer& buf);

}  // namespace varediz::screen

/*
 * Holds the grid of styled cells a frame is drawn into, with clipped writing of text, styles and
 * boxes. A wide character takes two cells, the second with ch 0; put blanks the other half when it
 * overwrites one, and line leaves the second half out. Styles go through patch, which lays them
 * over what the cell already has, until clear or resize blanks the grid.
 */
#include "term/cells.hpp"

#include <algorithm>

namespace varediz::term {

void Buffer::resize(std::uint16_t width, std::uint16_t height) {
    width_ = width;
    height_ = height;
    // The old contents are dropped. The product is taken as size_t because two 16-bit sides can
    // overflow an int.
    cells_.assign(std::size_t(width) * height, Cell{});
}

void Buffer::clear() { std::fill(cells_.begin(), cells_.end(), Cell{}); }

namespace {
void patch(Cell& cell, const Style& style) {
    if (style.fg.kind != Color::Kind::Keep) cell.fg = style.fg;
    if (style.bg.kind != Color::Kind::Keep) cell.bg = style.bg;
    cell.bold = cell.bold || style.bold;
    cell.underline = cell.underline || style.underline;
}
}  // namespace

void Buffer::set_style(Rect rect, Style style) {
    const std::uint16_t x1 = std::min(rect.right(), width_), y1 = std::min(rect.bottom(), height_);
    for (std::uint16_t y = rect.y; y < y1; ++y)
        for (std::uint16_t x = rect.x; x < x1; ++x) patch(at(x, y), style);
}

std::uint16_t Buffer::put(std::uint16_t x, std::uint16_t y, std::string_view text, Style style,
                          std::uint16_t limit) {
    if (y >= height_) return x;
    limit = std::min(limit, width_);
    std::size_t pos = 0;
    while (pos < text.size() && x < limit) {
        char32_t c = utf8::next(text, pos);
        if (utf8::is_control(c)) c = kPlaceholder;
        const int w = utf8::char_width(c);
        if (w == 0) continue;
        // A wide character needs both cells inside the limit: with limit 10 and x 9, writing stops
        // and column 9 keeps its character.
        if (w == 2 && x + 1 >= limit) break;
        // Overwriting half of a wide character leaves its other half as a blank.
        if (at(x, y).ch == 0 && x > 0) at(static_cast<std::uint16_t>(x - 1), y).ch = U' ';
        Cell& cell = at(x, y);
        cell.ch = c;
        patch(cell, style);
        ++x;
        if (w == 2) {
            Cell& tail = at(x, y);
            tail.ch = 0;
            patch(tail, style);
            ++x;
        }
        // The new character may have replaced the first half of an old wide one. The check goes up
        // to the buffer's width, since the leftover half can lie just past `limit`.
        if (x < width_ && at(x, y).ch == 0) at(x, y).ch = U' ';
    }
    return x;
}

std::string Buffer::line(std::uint16_t y) const {
    std::string out;
    if (y >= height_) return out;
    for (std::uint16_t x = 0; x < width_; ++x) {
        const char32_t c = at(x, y).ch;
        if (c != 0) utf8::append(out, c);
    }
    return out;
}

void draw_box(Buffer& buf, Rect rect, Style border) {
    if (rect.empty()) return;
    const std::uint16_t x1 = static_cast<std::uint16_t>(rect.right() - 1);
    const std::uint16_t y1 = static_cast<std::uint16_t>(rect.bottom() - 1);
    auto set = [&](std::uint16_t x, std::uint16_t y, char32_t c) {
        // Points outside the buffer are skipped, not moved inwards, so a box that is too large
        // shows without its far edges.
        if (x >= buf.width() || y >= buf.height()) return;
        Cell& cell = buf.at(x, y);
        cell.ch = c;
        patch(cell, border);
    };
    for (std::uint16_t x = rect.x; x <= x1; ++x) {
        set(x, rect.y, U'─');
        set(x, y1, U'─');
    }
    for (std::uint16_t y = rect.y; y <= y1; ++y) {
        set(rect.x, y, U'│');
        set(x1, y, U'│');
    }
    set(rect.x, rect.y, U'┌');
    set(x1, rect.y, U'┐');
    set(rect.x, y1, U'└');
    set(x1, y1, U'┘');
}

}  // namespace varediz::term

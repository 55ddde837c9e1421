/*
 * Puts a Buffer's cells into ncurses' stdscr, skipping rows that have not changed. The constructor
 * reads the terminal's colour abilities once, and the later mapping relies on them. write compares
 * the frame with its copy of the last one and hands the changed spans to put, which adapts each
 * cell to the background, maps its colours with color_number and allocates a colour pair. Nothing
 * is refreshed here: the cells reach the window, not yet the terminal.
 */
#include "term/frame_writer.hpp"

#include <curses.h>
#include <term.h>
#undef lines
#undef columns

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace varediz::term {

namespace {

// xterm's colours for palette entries 8 to 15, for direct-colour terminals where numbers above
// 7 are read as RGB values.
constexpr std::array<std::uint32_t, 8> kBright = {0x7F7F7F, 0xFF0000, 0x00FF00, 0xFFFF00,
                                                  0x5C5CFF, 0xFF00FF, 0x00FFFF, 0xFFFFFF};
// RGB values assumed for entries 0 to 15 when measuring distance. The last eight are kBright's in
// decimal: {92, 92, 255} is 0x5C5CFF.
constexpr std::array<std::array<int, 3>, 16> kBasic = {{{0, 0, 0}, {205, 0, 0}, {0, 205, 0}, {205, 205, 0},
                                                        {0, 0, 238}, {205, 0, 205}, {0, 205, 205}, {229, 229, 229},
                                                        {127, 127, 127}, {255, 0, 0}, {0, 255, 0}, {255, 255, 0},
                                                        {92, 92, 255}, {255, 0, 255}, {0, 255, 255}, {255, 255, 255}}};

// Follows xterm's 256-colour layout: 16 basic colours, a 6x6x6 cube, then 24 grays. For 110, k is
// 94 and the levels are 2, 3 and 4, giving {135, 175, 215}.
std::array<int, 3> palette_rgb(int i) {
    if (i < 16) return kBasic[static_cast<std::size_t>(i)];
    if (i < 232) {
        static constexpr int kLevels[6] = {0, 95, 135, 175, 215, 255};
        const int k = i - 16;
        return {kLevels[k / 36], kLevels[(k / 6) % 6], kLevels[k % 6]};
    }
    const int v = 8 + 10 * (i - 232);
    return {v, v, v};
}

// Smallest squared RGB distance; on a tie the lower entry wins. Of 256 entries, (20, 20, 28) gets
// 233, {18, 18, 18}, at distance 108, ahead of 234 at 128.
int nearest_palette(int r, int g, int b, int count) {
    int best = 0;
    long best_d = -1;
    for (int i = 0; i < count; ++i) {
        const auto c = palette_rgb(i);
        const long d = long(c[0] - r) * (c[0] - r) + long(c[1] - g) * (c[1] - g) + long(c[2] - b) * (c[2] - b);
        if (best_d < 0 || d < best_d) best = i, best_d = d;
    }
    return best;
}

}  // namespace

FrameWriter::FrameWriter(Background background) : background_(background) {
    if (has_colors()) {
        colors_ = true;
        palette_ = COLORS;
        // tigetflag gives -1 when the name is no boolean capability, hence the test for above 0;
        // the colour count is the second sign.
        direct_ = tigetflag(const_cast<char*>("RGB")) > 0 || COLORS >= 0x1000000;
    }
    // Without colours palette_ stays 0, so gray is shown by attribute there too.
    gray_by_attribute_ = !direct_ && palette_ < 16;
    // tigetstr returns null for an absent capability and -1 for a name that is no string
    // capability.
    if (const char* dim = tigetstr(const_cast<char*>("dim")); dim != nullptr && dim != reinterpret_cast<const char*>(-1)) gray_dim_ = true;
}

int FrameWriter::color_number(const Color& c, bool* bright) {
    switch (c.kind) {
        case Color::Kind::Keep:
        case Color::Kind::Default: return -1;
        case Color::Kind::Indexed:
            if (direct_) return c.index < 8 ? c.index : int(kBright[c.index - 8u]);
            if (c.index < palette_) return c.index;
            if (bright) *bright = true;
            // With 8 colours, entry 15 becomes 7 and bright is set. For a background the caller
            // passes null, and the brightness is dropped.
            return c.index % 8;
        case Color::Kind::Rgb:
            if (direct_) return (c.r << 16) | (c.g << 8) | c.b;
            // Every striped cell asks for the same colour: remember the last answer
            // instead of searching the palette once per cell and frame.
            if (const int rgb = (c.r << 16) | (c.g << 8) | c.b; rgb != last_rgb_) {
                last_rgb_ = rgb;
                // palette_rgb's cube and grays hold only for the 256-colour layout, so a palette
                // of 88 is searched in its first 16 entries.
                last_number_ = nearest_palette(c.r, c.g, c.b, palette_ >= 256 ? 256 : std::min(palette_, 16));
            }
            return last_number_;
    }
    return -1;
}

void FrameWriter::put(std::uint16_t x, std::uint16_t y, const Cell& drawn) {
    if (drawn.ch == 0) return;  // right half of a wide character
    // This comes before the gray test below, which must see the adapted colour.
    const Cell cell = for_background(drawn, background_);
    attr_t attrs = A_NORMAL;
    if (cell.bold) attrs |= A_BOLD;
    if (cell.underline) attrs |= A_UNDERLINE;
    int pair = 0;
    const bool gray = gray_by_attribute_ && cell.fg == colors::dark_gray;
    if (gray && gray_dim_) attrs |= A_DIM;
    if (colors_) {
        bool bright = false;
        const int fg = gray ? -1 : color_number(cell.fg, &bright);
        const int bg = color_number(cell.bg, nullptr);
        if (bright) attrs |= A_BOLD;
        // If no pair can be allocated, the cell falls back to pair 0. Two default colours need no
        // pair of their own.
        if (fg != -1 || bg != -1) pair = std::max(alloc_pair(fg, bg), 0);
    }
    wchar_t text[2] = {static_cast<wchar_t>(cell.ch), L'\0'};
    cchar_t cc;
    // The short cannot hold every pair number, so the int passed last carries the full one.
    setcchar(&cc, text, attrs, static_cast<short>(pair < 0x7FFF ? pair : 0), &pair);
    // The bottom-right cell reports an error for the scroll it cannot do; the cell is drawn
    // all the same.
    mvwadd_wch(stdscr, y, x, &cc);
}

void FrameWriter::write(const Buffer& frame) {
    const bool whole = !shown_valid_ || shown_.width() != frame.width() || shown_.height() != frame.height();
    // If copying the frame below throws, the flag stays false and the next frame goes whole.
    shown_valid_ = false;  // until the whole frame is in the window
    const std::size_t width = frame.width();
    // Most rows of most frames are unchanged: compare them as bytes first.
    static_assert(std::has_unique_object_representations_v<Cell>);
    for (std::uint16_t y = 0; y < frame.height() && width > 0; ++y) {
        const Cell* now = &frame.at(0, y);
        std::size_t first = 0, end = width;
        if (!whole) {
            const Cell* before = &shown_.at(0, y);
            // Past this test the rows differ in at least one cell, so the two scans below need no
            // bounds check. With changes in columns 10 and 14, first is 10 and end is 15: five
            // cells go, unchanged ones between included.
            if (std::memcmp(now, before, width * sizeof(Cell)) == 0) continue;
            while (now[first] == before[first]) ++first;
            while (now[end - 1] == before[end - 1]) --end;
        }
        for (std::size_t x = first; x < end; ++x) put(static_cast<std::uint16_t>(x), y, now[x]);
    }
    // The copy holds the cells as drawn, before put adapts them, so the next comparison is between
    // like and like.
    shown_ = frame;
    shown_valid_ = true;
}

}  // namespace varediz::term

#include "screen/screen.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>
#include <unordered_map>

#include "base/utf8.hpp"
#include "base/version.hpp"
#include "model/views.hpp"
#include "screen/format.hpp"

namespace varediz::screen {

namespace {

using model::AhRow;
using model::AppState;
using model::Summary;
using model::SymbolRow;
using model::Top3;
using term::Buffer;
using term::Color;
using term::Rect;
using term::Style;
namespace colors = term::colors;

constexpr std::uint16_t kHeaderHeight = 6;
constexpr std::uint16_t kMinInnerHeight = 4;  // tab line, gap, table header, footer
constexpr std::size_t kSectorBytes = 12;

constexpr Style kPlain{};
constexpr Style kGray = term::fg(colors::dark_gray);
constexpr Style kYellow = term::fg(colors::yellow);
constexpr Style kCyan = term::fg(colors::cyan);
constexpr Style kSym = term::bold(term::fg(colors::white));
constexpr Style kSelectedTab{colors::black, colors::white, true, false};
constexpr Style kSelectedAfterHours{colors::black, colors::cyan, true, false};
constexpr Style kStripe{Color::keep(), colors::stripe, false, false};

std::uint16_t clamp16(std::size_t v) {
    return static_cast<std::uint16_t>(std::min<std::size_t>(v, std::numeric_limits<std::uint16_t>::max()));
}

// Green above 0, red below, white at 0; a value that is not a finite number shows as the
// no-value marker, so it takes the no-value colour.
Color sign_color(double v) {
    if (!std::isfinite(v)) return colors::dark_gray;
    if (v > 0) return colors::green;
    if (v < 0) return colors::red;
    return colors::white;
}

// A plain decimal integer, formatted without allocating.
class Decimal {
public:
    explicit Decimal(std::uint64_t v) : len_(static_cast<std::size_t>(std::to_chars(buf_, buf_ + sizeof buf_, v).ptr - buf_)) {}
    operator std::string_view() const { return {buf_, len_}; }

private:
    char buf_[24];
    std::size_t len_;
};

// Segments written one after another on one row, cut at the row's right end.
class Line {
public:
    Line(Buffer& buf, Rect row) : buf_(buf), x_(row.x), y_(row.y), limit_(row.right()) {}
    Line& put(std::string_view text, Style style) {
        x_ = buf_.put(x_, y_, text, style, limit_);
        return *this;
    }

private:
    Buffer& buf_;
    std::uint16_t x_, y_, limit_;
};

void draw_status(Line line, bool connected, const Summary& s) {
    const std::size_t flat = s.symbols > s.up + s.down ? s.symbols - s.up - s.down : 0;
    line.put("●", term::fg(connected ? colors::green : colors::red))
        .put(connected ? " Connected  │  " : " Disconnected  │  ", kPlain)
        .put(Decimal(s.symbols), kPlain)
        .put(" symbols  │  ", kPlain)
        .put("▲ ", term::fg(colors::green))
        .put(Decimal(s.up), term::fg(colors::green))
        .put("  ", kPlain)
        .put("▼ ", term::fg(colors::red))
        .put(Decimal(s.down), term::fg(colors::red))
        .put("  ", kPlain)
        .put("─ ", kGray)
        .put(Decimal(flat), kGray);
}

void draw_sectors(Line line, const Top3<Summary::Sector>& sectors) {
    line.put("Sectors:  ", kGray);
    if (sectors.size == 0) line.put("no data", kGray);
    for (const Summary::Sector& s : sectors) {
        if (&s != sectors.begin()) line.put("  ·  ", kPlain);
        line.put(utf8::prefix(s.name, kSectorBytes), kPlain).put(" ", kPlain).put(fmt_pct(s.mean), term::fg(sign_color(s.mean)));
    }
}

void draw_leaders(Line line, const Top3<const SymbolRow*>& leaders) {
    line.put("$ Leaders:  ", kGray);
    if (leaders.size == 0) line.put("no data", kGray);
    for (const SymbolRow* const& r : leaders) {
        if (&r != leaders.begin()) line.put("  ·  ", kPlain);
        line.put(r->sym, kSym).put(" ", kPlain).put(fmt_money(r->dvol), kPlain);
    }
}

void draw_hod_breaks(Line line, std::size_t n, const Top3<const SymbolRow*>& hod) {
    line.put("HOD Breaks:  ", kGray).put(Decimal(n), kPlain).put(" symbols", kPlain);
    if (n == 0) return;
    line.put("  ·  Top: ", kPlain);
    for (const SymbolRow* const& r : hod) {
        if (&r != hod.begin()) line.put("  ", kPlain);
        line.put(r->sym, term::bold(kYellow)).put(" ", kYellow).put(Decimal(r->hodc), kYellow).put("x", kYellow);
    }
}

const std::string& version_title() {
    static const std::string title = std::string(" v") + kVersionText + " ";
    return title;
}

void draw_header(const AppState& state, const Summary* summary, Rect box, Buffer& buf) {
    if (box.empty()) return;
    term::draw_box(buf, box, kPlain);
    if (box.width > 2) {
        const auto limit = static_cast<std::uint16_t>(box.right() - 1);
        const auto left = static_cast<std::uint16_t>(box.x + 1);
        buf.put(left, box.y, " kelvane Scanner ", kPlain, limit);
        const std::size_t width = utf8::display_width(version_title());
        const auto start = static_cast<std::uint16_t>(limit - std::min<std::size_t>(width, limit - left));
        buf.put(start, static_cast<std::uint16_t>(box.bottom() - 1), version_title(), kGray, limit);
    }
    const Rect inner = box.inner();
    if (inner.empty()) return;
    const Summary s = summary ? *summary : summarize(state.rows);
    const auto row = [&](std::uint16_t i) { return Line(buf, inner.below(i).top(1)); };
    draw_status(row(0), state.connected, s);
    if (inner.height > 1) draw_sectors(row(1), s.sectors);
    if (inner.height > 2) draw_leaders(row(2), s.leaders);
    if (inner.height > 3) draw_hod_breaks(row(3), s.hod_breaks, s.hod);
}

void draw_tab_line(Line line, const AppState& state) {
    for (std::size_t i = 0; i < model::kScannerTabs; ++i) {
        if (i > 0) line.put(" ", kPlain);
        const Style style = state.tab == i ? kSelectedTab : kGray;
        line.put("[", style).put(model::kScannerTabTable[i].label, style).put("]", style);
    }
    const Style after_hours = state.tab == model::kAfterHoursTab ? kSelectedAfterHours : kGray;
    line.put(" ", kPlain).put("[", after_hours).put(model::kAfterHoursLabel, after_hours).put("]", after_hours);
    if (state.search_mode)
        line.put("  ", kPlain).put("Search: ", kYellow).put(state.search, kYellow).put("_", kYellow);
    else if (!state.search.empty())
        line.put("  ", kPlain).put("Filter: ", kCyan).put(state.search, kCyan);
}

void draw_footer(Line line, std::size_t scroll, std::size_t count) {
    const std::size_t position =
        std::min(scroll == std::numeric_limits<std::size_t>::max() ? scroll : scroll + 1, count);
    line.put("1-9", kYellow).put(":tabs  ", kPlain)
        .put("↑↓jk", kYellow).put(":scroll  ", kPlain)
        .put("PgUp/PgDn", kYellow).put(":page  ", kPlain)
        .put("/", kYellow).put(":search  ", kPlain)
        .put("Esc", kYellow).put(":clear  ", kPlain)
        .put("q", kYellow).put(":quit  ", kPlain)
        .put(Decimal(position), kGray).put("/", kGray).put(Decimal(count), kGray);
}

// ---- the table ----

struct Column {
    std::string_view header;  // exactly `width` characters
    std::uint16_t width;
    Side side;
};

constexpr std::array<Column, 10> kScannerColumns = {{
    {" Sym   ", 7, Side::Left},
    {" Last   ", 8, Side::Right},
    {" Chg%   ", 8, Side::Right},
    {" Vol    ", 8, Side::Right},
    {" RVol  ", 7, Side::Right},
    {" Gap%   ", 8, Side::Right},
    {" HOD    ", 8, Side::Right},
    {" HOD#  ", 7, Side::Right},
    {" $Vol   ", 8, Side::Right},
    {" VPM   ", 7, Side::Right},
}};

constexpr std::array<Column, 6> kAfterHoursColumns = {{
    {" Sym   ", 7, Side::Left},
    {" Last   ", 8, Side::Right},
    {" Chg%   ", 8, Side::Right},
    {" Prev   ", 8, Side::Right},
    {" Vol    ", 8, Side::Right},
    {" $Vol   ", 8, Side::Right},
}};

struct CellValue {
    std::string text;
    Style style;
};

// The characters a cell's text may take: its column less the leading space.
template <std::size_t N>
constexpr std::size_t text_width(const std::array<Column, N>& columns, std::size_t c) {
    return columns[c].width - 1u;
}

CellValue pct_cell(double v, std::size_t width) { return {fit_pct(v, width), term::fg(sign_color(v))}; }
CellValue pct_cell(const std::optional<double>& v, std::size_t width) {
    return v ? pct_cell(*v, width) : CellValue{std::string(kNoValue), kGray};
}

CellValue rvol_cell(const std::optional<double>& v, std::size_t width) {
    if (!v || !std::isfinite(*v)) return {std::string(kNoValue), kGray};
    return {fit_ratio(*v, width), term::fg(*v >= 2 ? colors::cyan : colors::white)};
}

std::array<CellValue, kScannerColumns.size()> scanner_cells(const SymbolRow& r) {
    const auto w = [](std::size_t c) { return text_width(kScannerColumns, c); };
    return {{
        {r.sym, kSym},
        {fit_price(r.last, w(1)), kPlain},
        pct_cell(r.chg, w(2)),
        {fit_count(r.vol, w(3)), kPlain},
        rvol_cell(r.rvol, w(4)),
        pct_cell(r.gap, w(5)),
        {fit_price(r.hod, w(6)), kPlain},
        {fit_integer(r.hodc, w(7)), term::fg(r.hodc != 0 ? colors::yellow : colors::dark_gray)},
        {fit_money(r.dvol, w(8)), kPlain},
        {fit_count(r.vpm, w(9)), kPlain},
    }};
}

std::array<CellValue, kAfterHoursColumns.size()> after_hours_cells(const AhRow& r) {
    const auto w = [](std::size_t c) { return text_width(kAfterHoursColumns, c); };
    return {{
        {r.sym, kSym},
        {fit_price(r.last, w(1)), kPlain},
        pct_cell(r.chg, w(2)),
        {fit_price(r.prev, w(3)), kGray},
        {fit_count(r.vol, w(4)), kPlain},
        {fit_money(r.dvol, w(5)), kPlain},
    }};
}

// Calls put(column, x, limit) for each column that starts inside the area; columns keep their
// widths and those reaching past the right edge are cut there.
template <std::size_t N, class Put>
void for_each_column(const std::array<Column, N>& columns, Rect area, Put put) {
    std::size_t x = area.x;
    for (std::size_t c = 0; c < N && x < area.right(); ++c) {
        put(c, static_cast<std::uint16_t>(x), clamp16(std::min<std::size_t>(x + columns[c].width, area.right())));
        x += columns[c].width + 1u;
    }
}

template <class Row, std::size_t N, class CellsOf>
void draw_rows(const std::array<Column, N>& columns, Color header_color, const std::vector<const Row*>& rows,
               std::size_t scroll, Rect area, Buffer& buf, CellsOf cells_of) {
    if (area.empty()) return;
    buf.set_style(area.top(1), Style{header_color, Color::keep(), true, true});
    for_each_column(columns, area, [&](std::size_t c, std::uint16_t x, std::uint16_t limit) {
        buf.put(x, area.y, columns[c].header, kPlain, limit);
    });
    // scroll past the end falls back to the last row.
    const std::size_t count = rows.size();
    const std::size_t start = std::min(scroll, count > 0 ? count - 1 : 0);
    const std::size_t shown = std::min<std::size_t>(count - start, area.height - 1u);
    for (std::size_t i = 0; i < shown; ++i) {
        const Rect line = area.below(static_cast<std::uint16_t>(i + 1)).top(1);
        if (i % 2 == 1) buf.set_style(line, kStripe);
        const auto cells = cells_of(*rows[start + i]);
        for_each_column(columns, line, [&](std::size_t c, std::uint16_t x, std::uint16_t limit) {
            buf.put(x, line.y, cell_text(cells[c].text, text_width(columns, c), columns[c].side), cells[c].style, limit);
        });
    }
}

// The inside of the main box when it is tall enough to hold its lines, else an empty rect.
Rect main_inner(Rect screen) {
    const Rect inner = screen.below(kHeaderHeight).inner();
    return inner.height < kMinInnerHeight ? Rect{} : inner;
}

// The table's area inside the main box: below the tab line and the gap, above the footer.
Rect table_area(Rect inner) { return inner.below(2).top(static_cast<std::uint16_t>(inner.height - 3)); }

void render(const AppState& state, const Summary* summary, const View* view, Buffer& buf) {
    const Rect area = buf.area();
    draw_header(state, summary, area.top(kHeaderHeight), buf);
    const Rect main = area.below(kHeaderHeight);
    if (main.empty()) return;
    term::draw_box(buf, main, kPlain);
    const Rect inner = main_inner(area);
    if (inner.empty()) return;
    draw_tab_line(Line(buf, inner.top(1)), state);
    const Rect table = table_area(inner);
    const std::size_t count = view ? draw_table(state, *view, table, buf) : draw_table(state, table, buf);
    draw_footer(Line(buf, inner.below(static_cast<std::uint16_t>(inner.height - 1))), state.scroll, count);
}

}  // namespace

std::size_t page_size(std::optional<term::Size> size) {
    if (!size) return 20;
    const Rect inner = main_inner(Rect{0, 0, size->cols, size->rows});
    if (inner.empty()) return 0;
    // The table's own header line takes the first line of its area.
    const Rect table = table_area(inner);
    return table.height > 0 ? table.height - 1u : 0;
}

View build_view(const AppState& state) {
    View view;
    view.after_hours = state.tab == model::kAfterHoursTab;
    if (view.after_hours)
        view.ah_rows = model::after_hours_view(state);
    else
        view.rows = model::scanner_view(state);
    return view;
}

std::size_t draw_table(const AppState& state, Rect area, Buffer& buf) {
    return draw_table(state, build_view(state), area, buf);
}

std::size_t draw_table(const AppState& state, const View& view, Rect area, Buffer& buf) {
    if (view.after_hours)
        draw_rows(kAfterHoursColumns, colors::cyan, view.ah_rows, state.scroll, area, buf, after_hours_cells);
    else
        draw_rows(kScannerColumns, colors::white, view.rows, state.scroll, area, buf, scanner_cells);
    return view.size();
}

void render_screen(const AppState& state, Buffer& buf) { render(state, nullptr, nullptr, buf); }

void render_screen(const AppState& state, const Summary& summary, const View& view, Buffer& buf) {
    render(state, &summary, &view, buf);
}

}  // namespace varediz::screen

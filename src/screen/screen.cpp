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
#include <utility>
#include <vector>

#include "base/utf8.hpp"
#include "base/version.hpp"
#include "model/views.hpp"
#include "screen/format.hpp"
#include "screen/styles.hpp"

namespace varediz::screen {

namespace {

using model::AhRow;
using model::AppState;
using model::Summary;
using model::SymbolRow;
using model::Top3;
using term::Buffer;
using term::Rect;
using term::Style;
using namespace styles;

constexpr std::uint16_t kHeaderHeight = 6;
// At exactly 4 the table has its header line and no data rows. The minimum also protects
// table_area, which subtracts 3 from the height.
constexpr std::uint16_t kMinInnerHeight = 4;  // tab line, gap, table header, footer
constexpr std::size_t kSectorBytes = 12;

std::uint16_t clamp16(std::size_t v) {
    return static_cast<std::uint16_t>(std::min<std::size_t>(v, std::numeric_limits<std::uint16_t>::max()));
}

// A plain decimal integer, formatted without allocating.
class Decimal {
public:
    // Keep buf_ declared before len_, because it is filled while len_ is being initialised. The
    // largest 64-bit value has 20 digits, so 24 bytes hold it and the error code isn't looked at.
    explicit Decimal(std::uint64_t v) : len_(static_cast<std::size_t>(std::to_chars(buf_, buf_ + sizeof buf_, v).ptr - buf_)) {}
    // The view points into this object. A temporary passed to Line::put lives until the whole
    // chained statement ends, so the text is still there when it is written; don't keep the view
    // longer.
    operator std::string_view() const { return {buf_, len_}; }

private:
    char buf_[24];
    std::size_t len_;
};

struct Segment {
    std::string_view text;
    Style style;
};

// Segments written one after another on one row. Text is cut at the row's right end; an item
// (a figure with its sign, unit or name, and the separator before it) is drawn whole or not at
// all, and once one is left out the rest of the line is too, so no figure ever shows cut.
class Line {
public:
    Line(Buffer& buf, Rect row) : buf_(buf), x_(row.x), y_(row.y), limit_(row.right()) {}
    Line& put(std::string_view text, Style style) {
        if (!closed_) x_ = buf_.put(x_, y_, text, style, limit_);
        return *this;
    }
    Line& item(std::initializer_list<Segment> segments) {
        std::size_t width = 0;
        for (const Segment& s : segments) width += utf8::display_width(s.text);
        if (closed_ || x_ + width > limit_) {
            closed_ = true;
            return *this;
        }
        for (const Segment& s : segments) put(s.text, s.style);
        return *this;
    }

private:
    Buffer& buf_;
    std::uint16_t x_, y_, limit_;
    bool closed_ = false;
};

void draw_status(Line line, bool connected, const Summary& s) {
    const std::size_t flat = s.symbols > s.up + s.down ? s.symbols - s.up - s.down : 0;
    line.put("●", connected ? kConnected : kDisconnected)
        .put(connected ? " Connected  │  " : " Disconnected  │  ", kPlain)
        .item({{Decimal(s.symbols), kPlain}})
        .put(" symbols  │  ", kPlain)
        .item({{"▲ ", kUp}, {Decimal(s.up), kUp}})
        .item({{"  ", kPlain}, {"▼ ", kDown}, {Decimal(s.down), kDown}})
        .item({{"  ", kPlain}, {"─ ", kDim}, {Decimal(flat), kDim}});
}

void draw_sectors(Line line, const Top3<Summary::Sector>& sectors) {
    line.put("Sectors:  ", kDim);
    if (sectors.size == 0) line.put("no data", kDim);
    for (const Summary::Sector& s : sectors) {
        const std::string pct = fmt_pct(s.mean);
        line.item({{&s != sectors.begin() ? "  ·  " : "", kPlain},
                   {utf8::prefix(s.name, kSectorBytes), kPlain},
                   {" ", kPlain},
                   {pct, sign(s.mean)}});
    }
}

void draw_leaders(Line line, const Top3<const SymbolRow*>& leaders) {
    line.put("$ Leaders:  ", kDim);
    if (leaders.size == 0) line.put("no data", kDim);
    for (const SymbolRow* const& r : leaders) {
        const std::string money = fmt_money(r->dvol);
        line.item({{&r != leaders.begin() ? "  ·  " : "", kPlain}, {r->sym, kSym}, {" ", kPlain}, {money, kPlain}});
    }
}

void draw_hod_breaks(Line line, std::size_t n, const Top3<const SymbolRow*>& hod) {
    line.put("HOD Breaks:  ", kDim).item({{Decimal(n), kPlain}}).put(" symbols", kPlain);
    if (n == 0) return;
    line.put("  ·  Top: ", kPlain);
    for (const SymbolRow* const& r : hod) {
        line.item({{&r != hod.begin() ? "  " : "", kPlain},
                   {r->sym, kHodLeader},
                   {" ", kHodBreaks},
                   {Decimal(r->hodc), kHodBreaks},
                   {"x", kHodBreaks}});
    }
}

const std::string& version_title() {
    static const std::string title = std::string(" v") + kVersionText + " ";
    return title;
}

void draw_header(const AppState& state, const Summary* summary, Rect box, Buffer& buf) {
    if (box.empty()) return;
    term::draw_box(buf, box, kPlain);
    // At least one column must lie between the corners; with a width of 1, limit - left would be
    // negative and turn into a huge size_t below.
    if (box.width > 2) {
        const auto limit = static_cast<std::uint16_t>(box.right() - 1);
        const auto left = static_cast<std::uint16_t>(box.x + 1);
        buf.put(left, box.y, " kelvane Scanner ", kPlain, limit);
        const std::size_t width = utf8::display_width(version_title());
        // Right-aligned against the corner: in a box from column 0 with width 80, limit is 79 and
        // an 8-column title starts at 71. A title wider than the room starts at `left` and is cut
        // at `limit`.
        const auto start = static_cast<std::uint16_t>(limit - std::min<std::size_t>(width, limit - left));
        buf.put(start, static_cast<std::uint16_t>(box.bottom() - 1), version_title(), kDim, limit);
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

// How the tabs are written on the tab line, widest first: every label; the current tab's label
// and the others' numbers; the current tab's label alone; no tabs.
enum class TabForm { Full, Numbers, Current, None };
constexpr TabForm kTabForms[] = {TabForm::Full, TabForm::Numbers, TabForm::Current, TabForm::None};
constexpr std::size_t kTabCount = model::kScannerTabs + 1;
// Before the tabs give way to it, a search text keeps this many columns (or all it needs).
constexpr std::size_t kMinSearchColumns = 8;

// The text between the brackets of tab i, or nothing when the form leaves the tab out.
std::string_view tab_text(std::size_t i, std::size_t current, TabForm form) {
    const std::string_view label = i == model::kAfterHoursTab ? model::kAfterHoursLabel : model::kScannerTabTable[i].label;
    if (form == TabForm::Full || (i == current && form != TabForm::None)) return label;
    if (form == TabForm::Numbers) return label.substr(0, label.find(':'));
    return {};
}

// Columns of the tabs up to and including tab `last` (all labels are ASCII).
std::size_t tabs_width(std::size_t current, TabForm form, std::size_t last = kTabCount - 1) {
    std::size_t width = 0;
    for (std::size_t i = 0; i <= last && i < kTabCount; ++i)
        if (const std::string_view text = tab_text(i, current, form); !text.empty()) width += (width ? 1 : 0) + text.size() + 2;
    return width;
}

// The end of `text` that fits in `columns`, from a character boundary.
std::string_view tail_within(std::string_view text, std::size_t columns) {
    std::size_t width = utf8::display_width(text), pos = 0;
    while (width > columns && pos < text.size()) width -= static_cast<std::size_t>(utf8::char_width(utf8::next(text, pos)));
    return text.substr(pos);
}

void draw_tab_line(Line line, std::size_t width, const AppState& state) {
    const std::size_t current = state.tab;
    const bool searching = state.search_mode, filtering = !searching && !state.search.empty();
    TabForm form = TabForm::Full;
    std::size_t room = 0;  // for the search text
    if (!searching && !filtering) {
        // Other labels may be cut at the edge; the current tab's stays whole.
        for (const TabForm f : {TabForm::Full, TabForm::Numbers, TabForm::Current})
            if (form = f; tabs_width(current, f, current) <= width) break;
    } else {
        // The search text stays in sight: the tabs give way to it.
        const std::size_t fixed = std::string_view("  Search: ").size() + (searching ? 1 : 0);
        const std::size_t text = utf8::display_width(state.search);
        for (const TabForm f : kTabForms) {
            form = f;
            const std::size_t need = fixed + (f == TabForm::Full ? text : std::min(text, kMinSearchColumns));
            if (tabs_width(current, f) + need <= width) break;
        }
        const std::size_t used = tabs_width(current, form) + fixed - (form == TabForm::None ? 2 : 0);
        room = width > used ? width - used : 0;
    }
    bool first = true;
    for (std::size_t i = 0; i < kTabCount; ++i) {
        const std::string_view text = tab_text(i, current, form);
        if (text.empty()) continue;
        const Style style = i != current ? kDim : i == model::kAfterHoursTab ? kSelectedAfterHours : kSelectedTab;
        if (!std::exchange(first, false)) line.put(" ", kPlain);
        line.put("[", style).put(text, style).put("]", style);
    }
    if (!searching && !filtering) return;
    const Style style = searching ? kKey : kFilter;
    line.put(first ? "" : "  ", kPlain).put(searching ? "Search: " : "Filter: ", style);
    if (utf8::display_width(state.search) <= room)
        line.put(state.search, style);
    else if (room > 0)
        line.put("…", style).put(tail_within(state.search, room - 1), style);
    if (searching) line.put("_", style);
}

void draw_footer(Line line, std::size_t scroll, std::size_t count) {
    const std::size_t position =
        std::min(scroll == std::numeric_limits<std::size_t>::max() ? scroll : scroll + 1, count);
    line.put("1-9", kKey).put(":tabs  ", kPlain)
        .put("↑↓jk", kKey).put(":scroll  ", kPlain)
        .put("PgUp/PgDn", kKey).put(":page  ", kPlain)
        .put("/", kKey).put(":search  ", kPlain)
        .put("Esc", kKey).put(":clear  ", kPlain)
        .put("q", kKey).put(":quit  ", kPlain)
        .item({{Decimal(position), kDim}, {"/", kDim}, {Decimal(count), kDim}});
}

// ---- the table ----

struct CellValue {
    std::string text;
    Style style;
};

CellValue pct_cell(double v, std::size_t width) { return {fit_pct(v, width), sign(v)}; }
CellValue pct_cell(const std::optional<double>& v, std::size_t width) {
    return v ? pct_cell(*v, width) : CellValue{std::string(kNoValue), kDim};
}

CellValue rvol_cell(const std::optional<double>& v, std::size_t width) {
    // Tested here as well as in fmt_ratio so that the no-value mark also gets the dim style. The 2
    // is compared with the unrounded value: 1.96 shows as "2.0x" in the normal style.
    if (!v || !std::isfinite(*v)) return {std::string(kNoValue), kDim};
    return {fit_ratio(*v, width), *v >= 2 ? kHighRvol : kRvol};
}

// A table column: its header, its width (a leading space, then the text), which side its
// text keeps to, and its cell's text and style for a row, given the text's room.
template <class Row>
struct Column {
    std::string_view name;
    std::uint16_t width;
    Side side;
    CellValue (*cell)(const Row&, std::size_t room);
};

// Widths and gaps add up to 85 columns; in a narrower area the columns at the right are cut or
// left out. Numbers are shortened to the room they get, while a long symbol is returned whole and
// cut by its column's limit.
constexpr std::array<Column<SymbolRow>, 10> kScannerColumns = {{
    {"Sym", 7, Side::Left, [](const SymbolRow& r, std::size_t) { return CellValue{r.sym, kSym}; }},
    {"Last", 8, Side::Right, [](const SymbolRow& r, std::size_t w) { return CellValue{fit_price(r.last, w), kPlain}; }},
    {"Chg%", 8, Side::Right, [](const SymbolRow& r, std::size_t w) { return pct_cell(r.chg, w); }},
    {"Vol", 8, Side::Right, [](const SymbolRow& r, std::size_t w) { return CellValue{fit_count(r.vol, w), kPlain}; }},
    {"RVol", 7, Side::Right, [](const SymbolRow& r, std::size_t w) { return rvol_cell(r.rvol, w); }},
    {"Gap%", 8, Side::Right, [](const SymbolRow& r, std::size_t w) { return pct_cell(r.gap, w); }},
    {"HOD", 8, Side::Right, [](const SymbolRow& r, std::size_t w) { return CellValue{fit_price(r.hod, w), kPlain}; }},
    {"HOD#", 7, Side::Right,
     [](const SymbolRow& r, std::size_t w) {
         return CellValue{fit_integer(r.hodc, w), r.hodc != 0 ? kHodBreaks : kDim};
     }},
    {"$Vol", 8, Side::Right, [](const SymbolRow& r, std::size_t w) { return CellValue{fit_money(r.dvol, w), kPlain}; }},
    {"VPM", 7, Side::Right, [](const SymbolRow& r, std::size_t w) { return CellValue{fit_count(r.vpm, w), kPlain}; }},
}};

constexpr std::array<Column<AhRow>, 6> kAfterHoursColumns = {{
    {"Sym", 7, Side::Left, [](const AhRow& r, std::size_t) { return CellValue{r.sym, kSym}; }},
    {"Last", 8, Side::Right, [](const AhRow& r, std::size_t w) { return CellValue{fit_price(r.last, w), kPlain}; }},
    {"Chg%", 8, Side::Right, [](const AhRow& r, std::size_t w) { return pct_cell(r.chg, w); }},
    {"Prev", 8, Side::Right, [](const AhRow& r, std::size_t w) { return CellValue{fit_price(r.prev, w), kDim}; }},
    {"Vol", 8, Side::Right, [](const AhRow& r, std::size_t w) { return CellValue{fit_count(r.vol, w), kPlain}; }},
    {"$Vol", 8, Side::Right, [](const AhRow& r, std::size_t w) { return CellValue{fit_money(r.dvol, w), kPlain}; }},
}};

// Calls put(column, x, limit) for each column that starts inside the area. Columns keep their
// widths; one reaching past the right edge is cut there when `cut` allows (a title may be cut),
// and left out otherwise (a value never is).
template <class Row, std::size_t N, class Put>
void for_each_column(const std::array<Column<Row>, N>& columns, Rect area, bool cut, Put put) {
    std::size_t x = area.x;
    for (std::size_t c = 0; c < N && x < area.right(); ++c) {
        if (!cut && x + columns[c].width > area.right()) return;
        put(columns[c], static_cast<std::uint16_t>(x),
            clamp16(std::min<std::size_t>(x + columns[c].width, area.right())));
        x += columns[c].width + 1u;
    }
}

template <class Row, std::size_t N>
void draw_rows(const std::array<Column<Row>, N>& columns, Style header, const std::vector<const Row*>& rows,
               std::size_t scroll, Rect area, Buffer& buf) {
    if (area.empty()) return;
    buf.set_style(area.top(1), header);
    for_each_column(columns, area, true, [&](const Column<Row>& column, std::uint16_t x, std::uint16_t limit) {
        // The first column with no room for its values shows its title only when that is cut
        // too, a sign that the table goes on; a whole title over an empty column would not be.
        const std::size_t room = limit - x;
        if (room < column.width && room >= 1u + column.name.size()) return;
        buf.put(x, area.y, cell_text(column.name, column.width - 1u, Side::Left), kPlain, limit);
    });
    // scroll past the end falls back to the last row.
    const std::size_t count = rows.size();
    const std::size_t start = std::min(scroll, count > 0 ? count - 1 : 0);
    const std::size_t shown = std::min<std::size_t>(count - start, area.height - 1u);
    for (std::size_t i = 0; i < shown; ++i) {
        const Rect line = area.below(static_cast<std::uint16_t>(i + 1)).top(1);
        if (i % 2 == 1) buf.set_style(line, kStripe);
        const Row& row = *rows[start + i];
        for_each_column(columns, line, false, [&](const Column<Row>& column, std::uint16_t x, std::uint16_t limit) {
            const std::size_t room = column.width - 1u;  // after the leading space
            const CellValue cell = column.cell(row, room);
            buf.put(x, line.y, cell_text(cell.text, room, column.side), cell.style, limit);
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
    draw_tab_line(Line(buf, inner.top(1)), inner.width, state);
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
    // A terminal of 24 rows leaves 18 for the main box, 16 inside it and 13 for the table, so 12
    // data rows.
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

// The flag in the view chooses the table, not state.tab, which is why the view must belong to the
// same state. The result is the length of the whole view, even when the area has no room for a
// row.
std::size_t draw_table(const AppState& state, const View& view, Rect area, Buffer& buf) {
    if (view.after_hours)
        draw_rows(kAfterHoursColumns, kAfterHoursHeader, view.ah_rows, state.scroll, area, buf);
    else
        draw_rows(kScannerColumns, kScannerHeader, view.rows, state.scroll, area, buf);
    return view.size();
}

void render_screen(const AppState& state, Buffer& buf) { render(state, nullptr, nullptr, buf); }

void render_screen(const AppState& state, const Summary& summary, const View& view, Buffer& buf) {
    render(state, &summary, &view, buf);
}

}  // namespace varediz::screen

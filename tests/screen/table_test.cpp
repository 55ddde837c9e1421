#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "screen/screen.hpp"
#include "screen_fixtures.hpp"

namespace {

using namespace screen_test;
using varediz::screen::draw_table;
using varediz::term::Rect;
using varediz::term::Style;

// The area covers columns 2 to 91 of a buffer 100 wide, so anything drawn past either side lands
// in cells the tests can inspect. The ten scanner columns take 76 characters and their nine gaps
// 9, which leaves 5 of the 90 spare.
constexpr std::uint16_t kX = 2, kY = 1, kWidth = 90;
constexpr char kScannerHeader[] =
    " Sym     Last     Chg%     Vol      RVol    Gap%     HOD      HOD#    $Vol     VPM   ";
// Six columns of 7, 8, 8, 8, 8 and 8 characters plus five gaps: the text ends at column 52.
constexpr char kAfterHoursHeader[] = " Sym     Last     Chg%     Prev     Vol      $Vol   ";

// Each cell is passed already padded to its column width, so the single blank put between cells is
// the gap of the table and the result can be compared with a whole drawn line.
std::string join(std::initializer_list<const char*> cells) {
    std::string out;
    for (const char* c : cells) out += (out.empty() ? "" : " ") + std::string(c);
    return out;
}

// The text of the table area's line `i` (0 is the header), trailing blanks kept.
std::string table_line(const Buffer& buf, std::size_t i) {
    const std::string full = buf.line(static_cast<std::uint16_t>(kY + i));
    // Every test row here is ASCII up to the area, so columns and bytes agree on the left margin.
    return full.substr(kX, kWidth);
}

// Takes blanks off the right end only; leading blanks stay because they show the alignment of a
// column.
std::string trimmed(std::string s) {
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

// Draws in the constructor, so a finished Table holds both the picture and the returned count.
// That count is the number of rows in the view, not of rows that fitted: 100 rows in an area 20
// high still give 100.
struct Table {
    Buffer buf{100, 30};
    std::size_t count = 0;
    Table(const AppState& state, std::uint16_t height, std::uint16_t width = kWidth) {
        count = draw_table(state, Rect{kX, kY, width, height}, buf);
    }
    std::string line(std::size_t i) const { return trimmed(table_line(buf, i)); }
    // Takes a column and line relative to the area, while buf.at takes absolute ones. Cells
    // outside the area, such as the left margin at kX - 1, are therefore read through buf.
    const Cell& at(std::size_t col, std::size_t i) const {
        return buf.at(static_cast<std::uint16_t>(kX + col), static_cast<std::uint16_t>(kY + i));
    }
};

// The three-digit padding makes byte order equal numeric order, so row i of the view is symbol i.
// This holds up to 1000 rows; R1000 would sort before R101. The limit given to AppState has to be
// at least n for all rows to show.
AppState numbered_rows(std::size_t n) {
    AppState state(1000);
    state.tab = 7;  // All: byte order of sym
    for (std::size_t i = 0; i < n; ++i) {
        char sym[24];
        std::snprintf(sym, sizeof sym, "R%03zu", i);
        add(state, row(sym));
    }
    return state;
}

// The drawn header, cut at the columns the rows use: each title fills its column, a blank
// gap between columns, nothing after the last.
TEST(Table, HeaderWithoutGapsReadsAsTheColumnTitles) {
    struct Case {
        std::size_t tab;
        std::vector<std::size_t> widths;
        const char* titles;
    };
    const Case cases[] = {
        {0,
         {7, 8, 8, 8, 7, 8, 8, 7, 8, 7},
         " Sym    Last    Chg%    Vol     RVol   Gap%    HOD     HOD#   $Vol    VPM   "},
        {8, {7, 8, 8, 8, 8, 8}, " Sym    Last    Chg%    Prev    Vol     $Vol   "},
    };
    for (const Case& c : cases) {
        AppState state(50);
        state.tab = c.tab;
        const Table t(state, 3);
        const std::string header = table_line(t.buf, 0);
        std::string joined;
        std::size_t pos = 0;
        // Walks the columns by width and skips one character for each gap. On the scanner tab pos
        // runs 0, 8, 17, 26 and so on to 78; the last column ends at 85, still inside the 90
        // characters, so reading the blank after it is in range.
        for (const std::size_t w : c.widths) {
            joined += header.substr(pos, w);
            EXPECT_EQ(header[pos + w], ' ') << "tab " << c.tab << ", gap after column " << pos;
            pos += w + 1;
        }
        EXPECT_EQ(joined, c.titles) << "tab " << c.tab;
        EXPECT_EQ(trimmed(header.substr(pos)), "") << "tab " << c.tab;
    }
}

TEST(Table, EmptyStoreShowsOnlyTheHeader) {
    struct Case {
        std::size_t tab;
        const char* header;
        Color color;
    };
    for (const Case& c : {Case{0, kScannerHeader, colors::white}, Case{8, kAfterHoursHeader, colors::cyan}}) {
        AppState state(50);
        state.tab = c.tab;
        const Table t(state, 10);
        EXPECT_EQ(t.count, 0u);
        EXPECT_EQ(table_line(t.buf, 0), c.header + std::string(kWidth - std::string(c.header).size(), ' '));
        // The header style covers the whole line of the area, gaps and spare width included.
        for (std::uint16_t x = 0; x < kWidth; ++x) {
            EXPECT_EQ(t.at(x, 0).fg, c.color) << x;
            EXPECT_TRUE(t.at(x, 0).bold && t.at(x, 0).underline) << x;
        }
        // The cells directly left and right of the area must still be default ones, which shows
        // that the header style stops at the area's edges.
        EXPECT_EQ(t.buf.at(kX - 1, kY), Cell{});
        EXPECT_EQ(t.buf.at(kX + kWidth, kY), Cell{});
        for (std::size_t i = 1; i < 10; ++i) {
            EXPECT_EQ(t.line(i), "");
            for (std::uint16_t x = 0; x < kWidth; ++x) EXPECT_EQ(t.at(x, i), Cell{});
        }
    }
}

// Gives each column of one row a value and compares the whole line, then the colour of each cell.
// Halves round to even here: 1'250'000 is 1.25M and shows as 1.2M, 1'500 is 1.5K and shows as 2K.
TEST(Table, ScannerRowTextsAndColours) {
    AppState state(50);
    SymbolRow r = row("AAPL", 152.7);
    r.chg = 3.456;
    r.vol = 1'250'000;
    r.rvol = 2.0;
    r.gap = -7.5;
    r.hod = 155;
    r.hodc = 7;
    r.dvol = 1'234'567;
    r.vpm = 1'500;
    add(state, r);
    const Table t(state, 5);
    EXPECT_EQ(t.count, 1u);
    EXPECT_EQ(t.line(1), join({" AAPL  ", "  152.70", "   +3.5%", "    1.2M", "   2.0x", "   -7.5%", "  155.00",
                               "      7", "   $1.2M", "     2K"}));
    const std::uint16_t y = kY + 1;
    expect_fg(t.buf, y, "AAPL", colors::white);
    EXPECT_TRUE(cell_at(t.buf, y, "AAPL").bold);
    expect_fg(t.buf, y, "152.70", colors::fg_default);
    expect_fg(t.buf, y, "+3.5%", colors::green);
    expect_fg(t.buf, y, "1.2M", colors::fg_default);
    expect_fg(t.buf, y, "2.0x", colors::cyan);
    expect_fg(t.buf, y, "-7.5%", colors::red);
    expect_fg(t.buf, y, "155.00", colors::fg_default);
    // The leading blanks tell the HOD# cell from the other sevens on the line, in 152.70 and
    // -7.5%.
    expect_fg(t.buf, y, "      7", colors::yellow);
    expect_fg(t.buf, y, "$1.2M", colors::fg_default);
    expect_fg(t.buf, y, "2K", colors::fg_default);
    EXPECT_FALSE(cell_at(t.buf, y, "152.70").bold);
    EXPECT_FALSE(cell_at(t.buf, y, "152.70").underline);
}

// The colour follows the stored value, not the rounded text. An rvol of 1.99 prints as 2.0x but
// stays white because it is below 2.0, and a chg of 0.04 prints as +0.0% but is green because it
// is above zero. NaN is treated like an absent value, and negative zero like zero, without a minus
// sign.
TEST(Table, ColourRulesCompareTheValue) {
    struct Case {
        const char* what;
        // Changes one field of an otherwise default row, so a case that sets nothing shows the
        // look of the absent value.
        void (*set)(SymbolRow&);
        const char* text;  // the cell text, right-aligned at the column's edge
        std::size_t column_end;
        Color color;
    };
    // Column ends (exclusive) in the area: Chg% 25, RVol 42, Gap% 51, HOD# 68.
    const Case cases[] = {
        {"chg absent", [](SymbolRow&) {}, "-", 25, colors::dark_gray},
        {"chg 0.04", [](SymbolRow& r) { r.chg = 0.04; }, "+0.0%", 25, colors::green},
        {"chg -0.04", [](SymbolRow& r) { r.chg = -0.04; }, "-0.0%", 25, colors::red},
        {"chg 0", [](SymbolRow& r) { r.chg = 0.0; }, "+0.0%", 25, colors::white},
        {"chg NaN", [](SymbolRow& r) { r.chg = std::numeric_limits<double>::quiet_NaN(); }, "-", 25, colors::dark_gray},
        {"rvol absent", [](SymbolRow&) {}, "-", 42, colors::dark_gray},
        {"rvol 2.0", [](SymbolRow& r) { r.rvol = 2.0; }, "2.0x", 42, colors::cyan},
        {"rvol 1.99", [](SymbolRow& r) { r.rvol = 1.99; }, "2.0x", 42, colors::white},
        {"rvol NaN", [](SymbolRow& r) { r.rvol = std::numeric_limits<double>::quiet_NaN(); }, "-", 42, colors::dark_gray},
        {"gap absent", [](SymbolRow&) {}, "-", 51, colors::dark_gray},
        {"gap 5", [](SymbolRow& r) { r.gap = 5.0; }, "+5.0%", 51, colors::green},
        {"gap -0.0", [](SymbolRow& r) { r.gap = -0.0; }, "+0.0%", 51, colors::white},
        {"hodc 0", [](SymbolRow&) {}, "0", 68, colors::dark_gray},
        {"hodc 7", [](SymbolRow& r) { r.hodc = 7; }, "7", 68, colors::yellow},
    };
    for (const Case& c : cases) {
        AppState state(50);
        SymbolRow r = row("X");
        c.set(r);
        add(state, r);
        const Table t(state, 3);
        const std::string line = table_line(t.buf, 1);
        const std::string text = c.text;
        // The subtractions below are unsigned and would wrap to a huge index if the text were
        // longer than its column's end.
        ASSERT_GE(c.column_end, text.size());
        EXPECT_EQ(line.substr(c.column_end - text.size(), text.size()), text) << c.what << ": " << line;
        // A blank before the text proves that it is the whole cell and not the tail of a longer
        // one: an expected 0 would otherwise also match 10.
        EXPECT_EQ(line[c.column_end - text.size() - 1], ' ') << c.what;
        for (std::size_t i = 0; i < text.size(); ++i)
            EXPECT_EQ(t.at(c.column_end - text.size() + i, 1).fg, c.color) << c.what;
    }
}

// The first row shown is the smaller of scroll and the last index, so at least one row stays
// visible while there are any. With 3 rows, a scroll of 10 starts at index 2; with none, it starts
// at 0 and shows nothing. An area of height h has room for h - 1 rows.
TEST(Table, ScrollWindow) {
    struct Case {
        std::size_t rows, scroll;
        std::uint16_t height;
        std::size_t first, shown;  // first row index shown, rows shown
    };
    const Case cases[] = {
        {3, 10, 10, 2, 1},  // past the end: the last row alone at the top
        {3, 3, 10, 2, 1},
        {3, 0, 10, 0, 3},
        {100, 0, 20, 0, 19},  // the header takes one line
        {100, 95, 20, 95, 5},
        {100, std::numeric_limits<std::size_t>::max(), 20, 99, 1},
        {0, 5, 20, 0, 0},
        {100, 0, 1, 0, 0},  // room for the header only
    };
    for (const Case& c : cases) {
        const AppState state = [&] {
            AppState s = numbered_rows(c.rows);
            s.scroll = c.scroll;
            return s;
        }();
        const Table t(state, c.height);
        EXPECT_EQ(t.count, c.rows);
        EXPECT_EQ(t.line(0), trimmed(kScannerHeader));
        for (std::size_t i = 0; i < c.shown; ++i) {
            char sym[24];
            std::snprintf(sym, sizeof sym, "R%03zu", c.first + i);
            EXPECT_EQ(t.line(1 + i).substr(0, 5), " " + std::string(sym)) << "rows " << c.rows << " scroll " << c.scroll;
        }
        EXPECT_EQ(t.line(1 + c.shown), "") << "rows " << c.rows << " scroll " << c.scroll;
    }
}

// Striping goes by the position in the window, not by the index in the data. Scrolling by one
// therefore moves R001 from a striped line to the unstriped first one.
TEST(Table, OddRowsOfTheWindowAreStriped) {
    for (std::size_t scroll : {0u, 1u}) {
        AppState state = numbered_rows(100);
        state.scroll = scroll;
        const Table t(state, 20);
        for (std::size_t i = 0; i < 19; ++i) {
            const Color expected = i % 2 == 1 ? colors::stripe : colors::fg_default;
            for (std::uint16_t x = 0; x < kWidth; ++x)  // the whole line, gaps and spare width included
                ASSERT_EQ(t.at(x, 1 + i).bg, expected) << "window row " << i << " column " << x;
            EXPECT_EQ(t.buf.at(kX - 1, static_cast<std::uint16_t>(kY + 1 + i)).bg, colors::fg_default);
        }
        // The first row shown is unstriped whatever the scroll position.
        EXPECT_EQ(cell_at(t.buf, kY + 1, scroll == 0 ? "R000" : "R001").bg, colors::fg_default);
        EXPECT_EQ(cell_at(t.buf, kY + 2, scroll == 0 ? "R001" : "R002").bg, colors::stripe);
        EXPECT_EQ(t.at(0, 0).bg, colors::fg_default);  // the header is not striped
    }
}

// The Sym and Last cells each keep a leading blank, so 6 letters of a symbol fit into 7 columns
// and 7 characters of a price into 8. 10000.00 has 8 characters and loses a decimal.
TEST(Table, LongTextsAreCutAtTheColumnEdge) {
    AppState state(50);
    SymbolRow r = row("ABCDEFGH", 10000);
    r.hod = 123456.78;
    r.vpm = 2'000'000'000'000;
    add(state, r);
    const Table t(state, 3);
    // The symbol is cut; numbers take a shorter form instead (10000.00 with one decimal less).
    EXPECT_EQ(t.line(1).substr(0, 17), " ABCDEF  10000.0 ");
    EXPECT_EQ(table_line(t.buf, 1).substr(52, 8), "  123457");  // HOD column
    EXPECT_EQ(table_line(t.buf, 1).substr(78, 7), "   2.0T");   // VPM: 2000000.0M
    EXPECT_EQ(table_line(t.buf, 1).substr(85), std::string(kWidth - 85, ' '));
}

// A number too long for its column is never cut: it takes the most precise shorter form that
// fits, or fills the cell with "#". Values on both sides of every length boundary of each column.
struct FitCase {
    // Index into the list of column widths, where 0 is Sym; the enums in the tests below start at
    // 1 for that reason.
    std::size_t column;
    // Counts are held as double as well. Whole numbers up to 2^53 are exact in it, and the counts
    // used here are far smaller, so casting back to an integer field loses nothing.
    double value;
    const char* text;
};

// The text of column `c` on the first row, blanks trimmed, for columns of the given widths.
std::string column_text(const Table& t, std::initializer_list<std::size_t> widths, std::size_t c) {
    // A column starts after the widths and gaps of those before it. For the scanner's HOD, index
    // 6, that is 46 characters of width and 6 gaps, so x is 52.
    std::size_t x = 0, i = 0;
    for (const std::size_t w : widths) {
        if (i++ == c) {
            std::string cell = table_line(t.buf, 1).substr(x, w);
            // The first character of a number's cell stays blank even when the cell is filled with
            // "#", so neighbouring columns never touch. That is why a column 8 wide has 7 usable
            // characters.
            EXPECT_EQ(cell[0], ' ');
            const std::size_t start = cell.find_first_not_of(' ');
            return start == std::string::npos ? std::string() : cell.substr(start);
        }
        x += w + 1;
    }
    return {};
}

// The expected texts show where each form gives way to the next. 99999.96 with one decimal would
// round up to 100000.0, 8 characters, so it drops to 100000; the length is judged after rounding.
// Prices below 1, negative ones included, start from four decimals: -12.5000 has 8 characters and
// becomes -12.500. A negative count stays plain while it fits: -999'999 uses exactly the 7
// characters of Vol, while -2'000'000 needs 8 and becomes -2.0M.
TEST(Table, NumbersTooLongForTheirColumnTakeAShorterCorrectForm) {
    enum { kLast = 1, kChg, kVol, kRvol, kGap, kHod, kHodc, kDvol, kVpm };
    const FitCase cases[] = {
        // Prices, 7 characters: fewer decimals, then "#".
        {kLast, 9999.99, "9999.99"}, {kLast, 10000, "10000.0"}, {kLast, 12345.67, "12345.7"},
        {kLast, 99999.94, "99999.9"}, {kLast, 99999.96, "100000"}, {kLast, 123456.78, "123457"},
        {kLast, 9999999.4, "9999999"}, {kLast, 9999999.5, "#######"}, {kLast, 12345678, "#######"},
        {kLast, 0.1234, "0.1234"}, {kHod, -0.25, "-0.2500"}, {kHod, -12.5, "-12.500"},
        {kHod, -12345.5, "-12346"}, {kHod, 123456.78, "123457"}, {kHod, 1234.5, "1234.50"},
        // Percentages, 7 characters: without decimals (halves to even), then "#".
        {kChg, 999.94, "+999.9%"}, {kChg, 999.96, "+1000%"}, {kChg, 1234.6, "+1235%"}, {kChg, 1234.5, "+1234%"},
        {kChg, -999.94, "-999.9%"}, {kChg, -1000.04, "-1000%"}, {kChg, 99999.4, "+99999%"},
        {kChg, 999999.4, "#######"}, {kGap, -12345.5, "-12346%"}, {kGap, -123456, "#######"},
        // Counts, 7 characters: the unit of their size with one decimal, then none.
        {kVol, 999'949'999, "999.9M"}, {kVol, 9'999'949'999, "9999.9M"}, {kVol, 9'999'950'000, "10.0B"},
        {kVol, 12'345'000'000, "12.3B"}, {kVol, 1'234'567'000'000, "1.2T"}, {kVol, -999'999, "-999999"},
        {kVol, -2'000'000, "-2.0M"}, {kVol, -12'345'678'901, "-12.3B"},
        // Multiples, 6 characters.
        {kRvol, 999.94, "999.9x"}, {kRvol, 1000, "1000x"}, {kRvol, 99999.4, "99999x"}, {kRvol, 123456.7, "######"},
        // High-of-day counts, 6 characters: plain, scaled only when too long.
        {kHodc, 1000, "1000"}, {kHodc, 999'999, "999999"}, {kHodc, 1'000'000, "1.0M"}, {kHodc, 4'294'967'295, "4.3B"},
        // Dollar volume, 7 characters.
        {kDvol, 999'949'999, "$999.9M"}, {kDvol, 999'950'000, "$1000M"}, {kDvol, 1.5e9, "$1.5B"},
        {kDvol, 12.847e9, "$12.8B"}, {kDvol, 999.94e9, "$999.9B"}, {kDvol, 999.96e9, "$1000B"},
        {kDvol, 1.2e12, "$1.2T"}, {kDvol, 9999.94e12, "$10000T"}, {kDvol, 1e19, "#######"},
        {kDvol, -1.5e9, "$-1.5B"}, {kDvol, -999'999, "$-1000K"}, {kDvol, 999'999, "$1000K"},
        // Counts per minute, 6 characters.
        {kVpm, 999'999, "1000K"}, {kVpm, 999'949'999, "999.9M"}, {kVpm, 999'950'000, "1000M"},
        {kVpm, 1'500'000'000, "1.5B"}, {kVpm, 123'456'000'000, "123.5B"}, {kVpm, 999'999'000'000, "1000B"},
        {kVpm, -99'999, "-99999"}, {kVpm, -123'456, "-123K"},
    };
    for (const auto& c : cases) {
        AppState state(50);
        SymbolRow r = row("A");
        // Only the column under test gets the case's value. The enum order has to match the widths
        // passed to column_text, or the value would be written to one column and read from
        // another.
        switch (c.column) {
            case kLast: r.last = c.value; break;
            case kChg: r.chg = c.value; break;
            case kVol: r.vol = static_cast<std::int64_t>(c.value); break;
            case kRvol: r.rvol = c.value; break;
            case kGap: r.gap = c.value; break;
            case kHod: r.hod = c.value; break;
            case kHodc: r.hodc = static_cast<std::uint32_t>(c.value); break;
            case kDvol: r.dvol = c.value; break;
            case kVpm: r.vpm = static_cast<std::int64_t>(c.value); break;
        }
        add(state, r);
        const Table t(state, 3);
        EXPECT_EQ(column_text(t, {7, 8, 8, 8, 7, 8, 8, 7, 8, 7}, c.column), c.text)
            << "column " << c.column << ", value " << c.value;
    }
}

TEST(Table, AfterHoursNumbersTooLongForTheirColumnTakeAShorterCorrectForm) {
    enum { kLast = 1, kChg, kPrev, kVol, kDvol };
    const FitCase cases[] = {
        {kLast, 12345.67, "12345.7"}, {kLast, 9999999.5, "#######"}, {kChg, 1234.6, "+1235%"},
        {kChg, -999.94, "-999.9%"}, {kPrev, 123456.78, "123457"}, {kPrev, 9999.99, "9999.99"},
        {kPrev, -12345.5, "-12346"},
        {kVol, 9'999'950'000, "10.0B"}, {kVol, 999'999, "1000K"}, {kDvol, 12.847e9, "$12.8B"},
        {kDvol, 999'949'999, "$999.9M"}, {kDvol, 1.2e12, "$1.2T"},
    };
    for (const auto& c : cases) {
        AppState state(50);
        state.tab = 8;
        AhRow r{"A", std::nullopt, 10, 9, 1, 0, 0};
        switch (c.column) {
            case kLast: r.last = c.value; break;
            case kChg: r.chg = c.value; break;
            case kPrev: r.prev = c.value; break;
            case kVol: r.vol = static_cast<std::int64_t>(c.value); break;
            case kDvol: r.dvol = c.value; break;
        }
        state.ah_rows.push_back(r);
        const Table t(state, 3);
        EXPECT_EQ(column_text(t, {7, 8, 8, 8, 8, 8}, c.column), c.text) << "column " << c.column << ", value " << c.value;
    }
}

// With 20 columns, Sym and Last fit whole and Chg% keeps 3 of its 8. Its title shows as Ch, but
// the value +3.5% shows nothing: it is laid out for the full width first, so the 3 columns left
// are its padding.
TEST(Table, NarrowAreaCutsColumnsAtItsEdge) {
    AppState state(50);
    SymbolRow r = row("AAPL", 152.7);
    r.chg = 3.456;
    add(state, r);
    const Table t(state, 3, 20);
    EXPECT_EQ(t.line(0), " Sym     Last     Ch");
    EXPECT_EQ(table_line(t.buf, 1).substr(0, 20), " AAPL     152.70    ");
    for (std::uint16_t x = kX + 20; x < 100; ++x) {
        EXPECT_EQ(t.buf.at(x, kY), Cell{});
        EXPECT_EQ(t.buf.at(x, kY + 1), Cell{});
    }
}

TEST(Table, FeedTextIsDrawnSafely) {
    struct Case {
        const char* sym;
        const char* shown;  // the Sym column, 7 columns
    };
    // Some literals are split in two because a hex escape takes every hex digit that follows:
    // "\x9b31m" would read 9b31 as one value, and "\x7fB" would take the B. Each control character
    // is replaced by one U+FFFD, and the rest of its sequence stays as ordinary text.
    const Case cases[] = {
        {"\x1b[2J", " \uFFFD[2J  "},                 // ESC sequence: a placeholder, then plain text
        {"A\x1b]0;x\x07", " A\uFFFD]0;x"},           // OSC title sequence, cut at the column
        {"\xc2\x9b" "31m", " \uFFFD31m  "},          // C1 CSI
        {"A\x7f" "B", " A\uFFFDB   "},               // DEL
        {"\u682a\u5f0f\u4f1a\u793e", " \u682a\u5f0f\u4f1a"},  // wide: 1 + 3 * 2 columns, the 4th not halved
        {"AB\u682a\u5f0f\u4f1a", " AB\u682a\u5f0f"},          // the 3rd wide one would need column 8
    };
    for (const Case& c : cases) {
        AppState state(50);
        add(state, row(c.sym));
        const Table t(state, 3);
        std::string col;
        // Read cell by cell, since table_line cuts by bytes and these texts are not ASCII. Cells
        // with ch 0 are skipped: a wide character takes two columns, and its second cell would add
        // a NUL to the text.
        for (std::uint16_t x = kX; x < kX + 7; ++x)
            if (t.buf.at(x, kY + 1).ch != 0) varediz::utf8::append(col, t.buf.at(x, kY + 1).ch);
        EXPECT_EQ(col, c.shown) << c.shown;
        // Nothing spills into the gap or the next column, and no control character reaches a cell.
        EXPECT_EQ(t.buf.at(kX + 7, kY + 1).ch, U' ');
        EXPECT_EQ(t.buf.at(kX + 7, kY + 1).fg, colors::fg_default);
        for (std::uint16_t x = 0; x < t.buf.width(); ++x) {
            const char32_t ch = t.buf.at(x, kY + 1).ch;
            EXPECT_FALSE(ch == 0x1b || ch == 0x07 || ch == 0x9b || ch == 0x7f) << x;
        }
    }
}

TEST(Table, AfterHoursVariant) {
    AppState state(0);  // the row limit does not apply here
    state.tab = 8;
    state.ah_rows.push_back(AhRow{"NVDA", std::nullopt, 0.5, 0.45, 11.11, 2'500, 1'250.0});
    state.ah_rows.push_back(AhRow{"NVDA", std::nullopt, 1, 1.25, -20, 5, 0});  // repeats are kept
    state.ah_rows.push_back(AhRow{"ZERO", std::nullopt, 3, 0, 0, 0, 0});
    const Table t(state, 5);
    EXPECT_EQ(t.count, 3u);
    EXPECT_EQ(t.line(1), join({" NVDA  ", "  0.5000", "  +11.1%", "  0.4500", "      2K", "     $1K"}));
    EXPECT_EQ(t.line(2), join({" NVDA  ", "    1.00", "  -20.0%", "    1.25", "       5", "      $0"}));
    EXPECT_EQ(t.line(3), join({" ZERO  ", "    3.00", "   +0.0%", "       -", "       0", "      $0"}));
    expect_fg(t.buf, kY + 1, "0.4500", colors::dark_gray);
    expect_fg(t.buf, kY + 2, "1.25", colors::dark_gray);
    expect_fg(t.buf, kY + 3, "      -", colors::dark_gray);
    expect_fg(t.buf, kY + 1, "+11.1%", colors::green);
    expect_fg(t.buf, kY + 2, "-20.0%", colors::red);
    expect_fg(t.buf, kY + 3, "+0.0%", colors::white);
    EXPECT_EQ(t.at(0, 2).bg, colors::stripe);
}

// The frame builds the view once, for the table and the footer alike: the table shows the
// rows of the view it is handed, in the view's order from `scroll`, and selects nothing again.
TEST(Table, DrawsTheViewItIsHanded) {
    AppState state = numbered_rows(40);
    state.scroll = 2;
    varediz::screen::View view = varediz::screen::build_view(state);
    std::reverse(view.rows.begin(), view.rows.end());
    view.rows.resize(6);  // R039 down to R034
    Buffer buf(100, 30);
    EXPECT_EQ(draw_table(state, view, Rect{kX, kY, kWidth, 12}, buf), 6u);
    EXPECT_EQ(trimmed(table_line(buf, 0)), trimmed(kScannerHeader));
    for (std::size_t i = 0; i < 4; ++i) {
        char sym[24];
        std::snprintf(sym, sizeof sym, "R%03zu", 37 - i);
        EXPECT_EQ(table_line(buf, 1 + i).substr(0, 5), " " + std::string(sym)) << i;
    }
    EXPECT_EQ(trimmed(table_line(buf, 5)), "");
}

}  // namespace

/*
 * Draws application states into an in-memory cell buffer with render_screen and checks the result
 * against literal rows, colours and text attributes, with no terminal involved. A test builds an
 * AppState, fills it through add or by setting fields, passes it to render and then reads whole
 * lines with text or buf.line and single cells with cell_at, expect_fg or buf.at. Rows are
 * addressed by fixed numbers: the header box takes rows 0 to 5, the tab line is row 7, the table
 * header row 9, and the footer the last row but one. A change of layout therefore moves the
 * expectations of most tests at once.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "base/version.hpp"
#include "screen/format.hpp"
#include "screen/screen.hpp"
#include "screen_fixtures.hpp"

namespace {

using namespace screen_test;
using varediz::screen::render_screen;

// The form the tab line takes when the width has room for the full labels. It is 88 columns long,
// so at the default width of 120 the 118 inner columns also hold the short search texts used here.
constexpr char kTabLine[] = "[1:Volume] [2:Gainers] [3:Losers] [4:Gaps] [5:Active] [6:HOD] [7:Vol/Min] [8:All] [9:AH]";
// The tabs in the order of their number keys.
constexpr const char* kTabLabels[] = {"[1:Volume]", "[2:Gainers]", "[3:Losers]", "[4:Gaps]", "[5:Active]",
                                      "[6:HOD]",    "[7:Vol/Min]", "[8:All]",    "[9:AH]"};
// Ends in three blanks, the padding of the last column. text() drops trailing blanks, so a
// comparison through it has to put them back, while boxed() takes the string as it stands.
constexpr char kTableHeader[] =
    " Sym     Last     Chg%     Vol      RVol    Gap%     HOD      HOD#    $Vol     VPM   ";
// The two blanks at the end belong to the string, so a test appends the position straight to it,
// as in kHelp + "1/25".
constexpr char kHelp[] = "1-9:tabs  ↑↓jk:scroll  PgUp/PgDn:page  /:search  Esc:clear  q:quit  ";

// Header lines inside the box.
constexpr std::uint16_t kStatus = 1, kSectors = 2, kLeaders = 3, kHod = 4;

// At the default 20 rows the footer is row 18 and the table has rows 9 to 17, one header line and
// eight data rows. Tests that name row 18 rely on this default height.
Buffer render(const AppState& state, std::uint16_t width = 120, std::uint16_t height = 20) {
    Buffer buf(width, height);
    render_screen(state, buf);
    return buf;
}

// The text of a header line without its border, trailing blanks dropped.
std::string text(const Buffer& buf, std::uint16_t y) {
    std::string line = buf.line(y);
    // The border character is several bytes long in UTF-8, so it is cut by its byte size and not
    // as one char. The row must have a border at both ends; a top or bottom edge is read with
    // buf.line instead.
    line = line.substr(std::string("│").size(), line.size() - 2 * std::string("│").size());
    while (!line.empty() && line.back() == ' ') line.pop_back();
    return line;
}

// The first frame of a new store: disconnected, nothing received, the first tab, no search.
TEST(Screen, EmptyStoreLineByLine) {
    // The unusual limit of 37 is there for the end of the test, where 40 rows are added and the
    // footer must still say 37.
    const auto store = varediz::model::make_store(37);
    AppState& state = store->state;
    Buffer buf = render(state);
    // Stands at the right end of the header box's bottom edge, against the corner. Its byte size
    // is used below as its width in columns, which holds only while the version text is ASCII.
    const std::string version = std::string(" v") + varediz::kVersionText + " ";
    std::vector<std::string> expected = {
        "┌ kelvane Scanner " + repeat("─", 120 - 2 - 17) + "┐",
        boxed("● Disconnected  │  0 symbols  │  ▲ 0  ▼ 0  ─ 0", 120),
        boxed("Sectors:  no data", 120),
        boxed("$ Leaders:  no data", 120),
        boxed("HOD Breaks:  0 symbols", 120),
        "└" + repeat("─", 118 - version.size()) + version + "┘",
        "┌" + repeat("─", 118) + "┐",
        boxed(kTabLine, 120),
        boxed("", 120),
        boxed(kTableHeader, 120),
    };
    while (expected.size() < 18) expected.push_back(boxed("", 120));
    // The list was padded to 18 entries, so this one is row 18 and the bottom border is row 19.
    // The loop below indexes 20 entries, one for each row of the buffer.
    expected.push_back(boxed(std::string(kHelp) + "0/0", 120));
    expected.push_back("└" + repeat("─", 118) + "┘");
    for (std::uint16_t y = 0; y < 20; ++y) EXPECT_EQ(buf.line(y), expected[y]) << "row " << y;

    // Column 0 is the border, so column 1 holds the status dot, whose colour tells the connection
    // state apart from its label, which keeps the default colour.
    EXPECT_EQ(buf.at(1, kStatus).fg, colors::red);
    expect_fg(buf, kStatus, "Disconnected", colors::fg_default);
    expect_fg(buf, kStatus, "▲ 0", colors::green);
    expect_fg(buf, kStatus, "▼ 0", colors::red);
    expect_fg(buf, kStatus, "─ 0", colors::dark_gray);
    expect_fg(buf, kSectors, "Sectors:  no data", colors::dark_gray);
    expect_fg(buf, kLeaders, "$ Leaders:  no data", colors::dark_gray);
    expect_fg(buf, kHod, "HOD Breaks:  ", colors::dark_gray);
    expect_fg(buf, kHod, "0 symbols", colors::fg_default);
    expect_fg(buf, 0, " kelvane Scanner ", colors::fg_default);
    expect_fg(buf, 5, version, colors::dark_gray);
    EXPECT_EQ(buf.at(0, 0).fg, colors::fg_default);
    EXPECT_EQ(buf.at(119, 5).fg, colors::fg_default);
    // Footer: keys in yellow, the rest default, the position in dark gray.
    expect_fg(buf, 18, "1-9", colors::yellow);
    expect_fg(buf, 18, ":tabs  ", colors::fg_default);
    expect_fg(buf, 18, "↑↓jk", colors::yellow);
    expect_fg(buf, 18, "PgUp/PgDn", colors::yellow);
    for (const char* key : {"/:search", "q:quit"}) {  // only the / and the q are keys
        // The search uses the longer text because a bare / would also match the one in PgUp/PgDn.
        // The cell after the key is the colon, which must already be back in the default colour.
        const auto x = static_cast<std::uint16_t>(column_of(buf, 18, key));
        EXPECT_EQ(buf.at(x, 18).fg, colors::yellow) << key;
        EXPECT_EQ(buf.at(static_cast<std::uint16_t>(x + 1), 18).fg, colors::fg_default) << key;
    }
    expect_fg(buf, 18, "Esc", colors::yellow);
    expect_fg(buf, 18, "0/0", colors::dark_gray);
    // Table header style.
    EXPECT_TRUE(cell_at(buf, 9, "Sym").underline);
    EXPECT_EQ(cell_at(buf, 9, "Sym").fg, colors::white);
    // The first tab is the one shown.
    EXPECT_EQ(cell_at(buf, 7, "[1:Volume]").bg, colors::white);
    EXPECT_EQ(cell_at(buf, 7, "[2:Gainers]").bg, colors::fg_default);

    // The store keeps the row limit it was made with.
    for (int i = 0; i < 40; ++i) add(state, row("R" + std::to_string(i)));
    buf = render(state);
    // Scroll is still 0, so the first row is the current one; the total is the limit and not the
    // 40 rows added.
    EXPECT_EQ(text(buf, 18), kHelp + std::string("1/37"));
}

TEST(Screen, ConnectedStatus) {
    AppState state(50);
    state.connected = true;
    const Buffer buf = render(state);
    EXPECT_EQ(text(buf, kStatus), "● Connected  │  0 symbols  │  ▲ 0  ▼ 0  ─ 0");
    EXPECT_EQ(buf.at(1, kStatus).fg, colors::green);
}

// The symbol count and the three signed counts follow different rules: a row is a symbol when its
// last is above zero, while the signed counts look only at chg. In the second case A has last 0
// and chg 1.5, so it raises the up count to 2 while the symbols stay at 1.
TEST(Screen, BreadthCounts) {
    struct Case {
        const char* what;
        std::vector<SymbolRow> rows;
        const char* status;
    };
    const auto with = [](std::string sym, double last, std::optional<double> chg) {
        SymbolRow r = row(std::move(sym), last);
        r.chg = chg;
        return r;
    };
    // A chg of zero and a missing chg both count as flat, hence 2 in the first case. A NaN chg is
    // neither up, down nor flat: the third case shows one down, from A, and zero for the other
    // two.
    const Case cases[] = {
        {"mixed", {with("A", 1, 2.0), with("B", 1, -1.0), with("C", 1, 0.0), with("D", 1, std::nullopt)},
         "● Disconnected  │  4 symbols  │  ▲ 1  ▼ 1  ─ 2"},
        {"last 0 counts as up, not as a symbol", {with("A", 0, 1.5), with("B", 1, 1.0)},
         "● Disconnected  │  1 symbols  │  ▲ 2  ▼ 0  ─ 0"},
        {"negative and NaN last are no symbols", {with("A", -1, -1.0), with("B", std::nan(""), std::nan(""))},
         "● Disconnected  │  0 symbols  │  ▲ 0  ▼ 1  ─ 0"},
    };
    for (const Case& c : cases) {
        AppState state(50);
        for (const SymbolRow& r : c.rows) add(state, r);
        EXPECT_EQ(text(render(state), kStatus), c.status) << c.what;
    }
}

// One row of input for with_sectors. A null sector stands for a row without a sector, and an empty
// chg for one without a change figure.
struct SectorRow {
    const char* sector;
    std::optional<double> chg;
};

// Adds the rows in list order under the distinct symbols S0, S1 and so on, so that no row replaces
// another and the order of first appearance is the order of the list.
AppState with_sectors(std::initializer_list<SectorRow> rows) {
    AppState state(50);
    int i = 0;
    for (const SectorRow& s : rows) {
        SymbolRow r = row("S" + std::to_string(i++));
        // A null name must not be assigned as text, so the sector then stays as row() made it.
        if (s.sector) r.sector = s.sector;
        r.chg = s.chg;
        add(state, r);
    }
    return state;
}

TEST(Screen, SectorsLine) {
    struct Case {
        const char* what;
        AppState state;
        const char* line;
    };
    // In the first case Tech averages (1.0 + 3.0) / 2 = 2.0, so by magnitude the order is Energy
    // 3.0, Tech 2.0, Util 0.5, and Banks at 0.2 drops out as the fourth. In the rounding of 1.25,
    // a value binary holds exactly, the tie goes to the even digit and shows +1.2%.
    const Case cases[] = {
        {"top three by magnitude of the mean",
         with_sectors({{"Tech", 1.0}, {"Energy", -3.0}, {"Tech", 3.0}, {"Util", 0.5}, {"Banks", -0.2}}),
         "Sectors:  Energy -3.0%  ·  Tech +2.0%  ·  Util +0.5%"},
        {"a sector without chg forms no group", with_sectors({{"Tech", std::nullopt}, {nullptr, 2.0}}),
         "Sectors:  no data"},
        {"fewer than three", with_sectors({{"Tech", 0.0}}), "Sectors:  Tech +0.0%"},
        {"cut at 12 bytes", with_sectors({{"Communication Services", 1.25}}), "Sectors:  Communicatio +1.2%"},
        {"equal magnitudes keep the order of first appearance",
         with_sectors({{"B", -1.0}, {"A", 1.0}, {"C", 1.0}, {"D", -1.0}}), "Sectors:  B -1.0%  ·  A +1.0%  ·  C +1.0%"},
        {"a NaN mean ranks below every number",
         with_sectors({{"N", std::nan("")}, {"A", 0.1}, {"B", 0.0}, {"C", -0.2}}),
         "Sectors:  C -0.2%  ·  A +0.1%  ·  B +0.0%"},
        {"NaN shows as no value", with_sectors({{"N", std::nan("")}, {"A", 1.0}}), "Sectors:  A +1.0%  ·  N -"},
        {"names alike in length and first bytes stay apart",
         with_sectors({{"HealthCare A", 1.0}, {"HealthCare B", -2.0}, {"HealthCare A", 3.0}, {"HealthCare C", 0.5}}),
         "Sectors:  HealthCare A +2.0%  ·  HealthCare B -2.0%  ·  HealthCare C +0.5%"},
    };
    for (const Case& c : cases) EXPECT_EQ(text(render(c.state), kSectors), c.line) << c.what;
}

// The limit is 12 bytes, not characters, and a character that would cross it is dropped whole. One
// letter and five 2-byte characters make 11 bytes; the sixth would take bytes 12 and 13, so 11
// bytes are shown. Four 3-byte characters fill the 12 exactly and all stay.
TEST(Screen, SectorCutNeverSplitsACharacter) {
    struct Case {
        const char* sector;
        const char* shown;
    };
    const Case cases[] = {
        {"Healthcare", "Healthcare"},
        {"123456789012", "123456789012"},
        {"a\u00c9\u00c9\u00c9\u00c9\u00c9\u00c9", "a\u00c9\u00c9\u00c9\u00c9\u00c9"},   // 2-byte char over byte 12
        {"ab\u20ac\u20ac\u20ac\u20ac", "ab\u20ac\u20ac\u20ac"},                          // 3-byte
        {"abcdefghij\U0001F600", "abcdefghij"},                                           // 4-byte
        {"\u682a\u5f0f\u4f1a\u793e\u682a", "\u682a\u5f0f\u4f1a\u793e"},                  // exactly 12 bytes kept
    };
    for (const Case& c : cases) {
        AppState state = with_sectors({{c.sector, 1.0}});
        EXPECT_EQ(text(render(state), kSectors), std::string("Sectors:  ") + c.shown + " +1.0%") << c.sector;
    }
}

// The colour follows the sign of the mean and covers the figure alone; the name and the separator
// keep the default colour. Zero is white although it is printed with a plus sign.
TEST(Screen, SectorsColours) {
    const AppState state = with_sectors({{"Up", 2.0}, {"Down", -3.0}, {"Flat", 0.0}});
    const Buffer buf = render(state);
    expect_fg(buf, kSectors, "Sectors:  ", colors::dark_gray);
    expect_fg(buf, kSectors, "Down ", colors::fg_default);
    expect_fg(buf, kSectors, "-3.0%", colors::red);
    expect_fg(buf, kSectors, "  ·  ", colors::fg_default);
    expect_fg(buf, kSectors, "+2.0%", colors::green);
    expect_fg(buf, kSectors, "+0.0%", colors::white);
}

TEST(Screen, LeadersLine) {
    AppState state(50);
    const auto with = [](std::string sym, double last, double dvol) {
        SymbolRow r = row(std::move(sym), last);
        r.dvol = dvol;
        return r;
    };
    // A and B tie at 5e6 and must come out in the order they were added. D is the fourth largest
    // and shows that the line stops at three.
    add(state, with("A", 1, 5e6));
    add(state, with("B", 1, 5e6));
    add(state, with("C", 1, 7e6));
    add(state, with("D", 1, 1e6));
    add(state, with("E", 0, 9e9));  // no positive last: not a leader
    const Buffer buf = render(state);
    EXPECT_EQ(text(buf, kLeaders), "$ Leaders:  C $7.0M  ·  A $5.0M  ·  B $5.0M");
    expect_fg(buf, kLeaders, "$ Leaders:  ", colors::dark_gray);
    EXPECT_TRUE(cell_at(buf, kLeaders, "C ").bold);
    EXPECT_EQ(cell_at(buf, kLeaders, "C ").fg, colors::white);
    EXPECT_FALSE(cell_at(buf, kLeaders, "$7.0M").bold);
    expect_fg(buf, kLeaders, " $7.0M", colors::fg_default);
}

TEST(Screen, HodBreaksLine) {
    AppState state(50);
    const auto with = [](std::string sym, double last, std::uint32_t hodc) {
        SymbolRow r = row(std::move(sym), last);
        r.hodc = hodc;
        return r;
    };
    // Four rows have a hodc above zero, and the count names all four although only three are
    // listed. LOW and TIE both have 1, and LOW takes the last place because it was added first.
    add(state, with("LOW", 1, 1));
    add(state, with("ZERO", 0, 4));  // last is not tested here
    add(state, with("NONE", 1, 0));
    add(state, with("MID", 1, 3));
    add(state, with("TIE", 1, 1));
    const Buffer buf = render(state);
    EXPECT_EQ(text(buf, kHod), "HOD Breaks:  4 symbols  ·  Top: ZERO 4x  MID 3x  LOW 1x");
    expect_fg(buf, kHod, "4 symbols  ·  Top: ", colors::fg_default);
    expect_fg(buf, kHod, "ZERO 4x", colors::yellow);
    EXPECT_TRUE(cell_at(buf, kHod, "ZERO").bold);
    EXPECT_FALSE(cell_at(buf, kHod, "4x").bold);
}

TEST(Screen, TabLine) {
    struct Case {
        std::size_t tab;
        bool search_mode;
        const char* search;
        const char* tail;  // after the tabs
        Color tail_color;
    };
    // While search mode is on, the text is yellow with an underscore as its cursor, even when
    // empty. With search mode off, a text that is not empty shows as a cyan filter, and an empty
    // one adds nothing. The last case has an escape character in the search, which is drawn as one
    // placeholder.
    const Case cases[] = {
        {0, false, "", "", colors::fg_default},
        {8, false, "", "", colors::fg_default},
        {3, true, "", "  Search: _", colors::yellow},
        {3, true, "aB\u00e9", "  Search: aB\u00e9_", colors::yellow},
        {5, false, "ab", "  Filter: ab", colors::cyan},
        {8, false, "ab", "  Filter: ab", colors::cyan},
        {0, true, "a\x1b[2Jb", "  Search: a\uFFFD[2Jb_", colors::yellow},
    };
    for (const Case& c : cases) {
        AppState state(50);
        state.tab = c.tab;
        state.search_mode = c.search_mode;
        state.search = c.search;
        const Buffer buf = render(state);
        EXPECT_EQ(text(buf, 7), std::string(kTabLine) + c.tail) << c.tab;
        // Skips the two blanks that part the tail from the tabs, as the colour is expected on the
        // words only.
        if (*c.tail) expect_fg(buf, 7, std::string(c.tail).substr(2), c.tail_color);
        for (std::size_t i = 0; i < std::size(kTabLabels); ++i) {
            const std::string label = kTabLabels[i];
            const int x = column_of(buf, 7, label);
            ASSERT_GE(x, 0);
            for (std::size_t k = 0; k < label.size(); ++k) {
                // Counts one column per byte, which is right because the labels are plain ASCII.
                const Cell& cell = buf.at(static_cast<std::uint16_t>(x + k), 7);
                if (i == c.tab) {
                    EXPECT_EQ(cell.fg, colors::black);
                    // The after-hours tab, index 8, is marked in cyan when current; the other tabs
                    // are marked in white.
                    EXPECT_EQ(cell.bg, i == 8 ? colors::cyan : colors::white);
                    EXPECT_TRUE(cell.bold);
                } else {
                    EXPECT_EQ(cell.fg, colors::dark_gray);
                    EXPECT_EQ(cell.bg, colors::fg_default);
                    EXPECT_FALSE(cell.bold);
                }
            }
            if (i > 0) {
                // Comparing with a default cell checks character, colours and attributes together,
                // so the mark of the current tab may not spill into the gap.
                EXPECT_EQ(buf.at(static_cast<std::uint16_t>(x - 1), 7), Cell{});  // the space between
            }
        }
    }
}

TEST(Screen, FooterPosition) {
    struct Case {
        std::size_t rows, scroll;
        const char* position;
    };
    // The position is scroll + 1, held to the number of rows: scroll 3 gives 4/25, and scroll 40
    // would give 41 but shows 25/25. With no rows it is 0/0 and not 1/0.
    const Case cases[] = {
        {25, 0, "1/25"},
        {25, 40, "25/25"},
        {25, 3, "4/25"},
        {0, 0, "0/0"},
        {25, std::numeric_limits<std::size_t>::max(), "25/25"},  // scroll + 1 saturates
    };
    for (const Case& c : cases) {
        AppState state(1000);
        for (std::size_t i = 0; i < c.rows; ++i) add(state, row("R" + std::to_string(i)));
        state.scroll = c.scroll;
        const Buffer buf = render(state);
        EXPECT_EQ(text(buf, 18), kHelp + std::string(c.position));
    }
}

TEST(Screen, FooterSitsOnTheLastInnerRow) {
    for (const std::uint16_t height : std::initializer_list<std::uint16_t>{12, 13, 20, 40}) {
        AppState state(1000);
        for (int i = 0; i < 100; ++i) add(state, row("R" + std::to_string(i)));
        const Buffer buf = render(state, 100, height);
        EXPECT_EQ(text(buf, static_cast<std::uint16_t>(height - 2)).substr(0, 3), "1-9") << height;
        EXPECT_EQ(buf.line(static_cast<std::uint16_t>(height - 1)), "└" + repeat("─", 98) + "┘");
        // The table fills the rows between the gap under the tab line and the footer.
        const std::uint16_t table_rows = static_cast<std::uint16_t>(height - 6 - 2 - 3);
        // The subtraction takes off the header box (6), the main box's border (2) and the tab
        // line, gap and footer (3). Height 20 leaves 9, rows 9 to 17; height 13 leaves 2, the
        // header line and one data row. Height 12 leaves a single row, too few for a header with
        // data, so nothing is checked there.
        if (table_rows >= 2) {
            EXPECT_EQ(text(buf, 9) + "   ", kTableHeader);
            EXPECT_NE(text(buf, static_cast<std::uint16_t>(9 + table_rows - 1)), "") << height;
        }
    }
}

TEST(Screen, SmallTerminals) {
    // 10 rows: the main box has 4 rows and its inner area of 2 stays empty.
    const Buffer ten = render(AppState(50), 60, 10);
    EXPECT_EQ(ten.line(6), "┌" + repeat("─", 58) + "┐");
    EXPECT_EQ(ten.line(7), boxed("", 60));
    EXPECT_EQ(ten.line(8), boxed("", 60));
    EXPECT_EQ(ten.line(9), "└" + repeat("─", 58) + "┘");
    EXPECT_EQ(text(ten, kStatus).substr(0, std::string("● Disconnected").size()), "● Disconnected");
    // The inner area needs 4 rows, so the tab line first shows on a 12-row terminal.
    EXPECT_EQ(text(render(AppState(50), 60, 11), 7), "");
    // Twelve rows less the 6 of the header box and the 2 of the border leave exactly the 4 needed.
    EXPECT_EQ(text(render(AppState(50), 60, 12), 7).substr(0, 10), "[1:Volume]");
    // Fewer than 6 rows: the header box takes them all.
    const Buffer five = render(AppState(50), 60, 5);
    EXPECT_EQ(five.line(0).substr(0, std::string("┌ kelvane Scanner ").size()), "┌ kelvane Scanner ");
    EXPECT_EQ(text(five, kStatus).substr(0, std::string("● Disconnected").size()), "● Disconnected");
    // With five rows the box has three inner ones, so the leaders are the last line shown and the
    // HOD line has no place.
    EXPECT_EQ(text(five, kLeaders), "$ Leaders:  no data");
    EXPECT_EQ(five.line(4).substr(0, std::string("└").size()), "└");
    // The narrowest the header box can be: lines are cut at its right border.
    const Buffer narrow = render(AppState(50), 12, 8);
    // Width 12 leaves 10 columns between the borders, and the dot, the blank and eight letters
    // fill them.
    EXPECT_EQ(narrow.line(1), "│● Disconne│");
    EXPECT_EQ(narrow.line(0), "┌ kelvane S┐");
    // The version loses its end here, not its start. The number is written out, unlike in the
    // first test, so this line has to change together with kVersionText.
    EXPECT_EQ(narrow.line(5), "└ v0.9.15 (┘");
}

// Gives the header lines, the table and the search something to draw, then renders at all sizes
// from 0x0 to 30x14. The rows have chg on both sides of zero, four sectors and hodc from 0 to 2.
TEST(Screen, EverySizeDrawsWithinTheBuffer) {
    AppState state(50);
    for (int i = 0; i < 30; ++i) {
        SymbolRow r = row("SYM" + std::to_string(i));
        r.chg = i - 15.0;
        r.sector = "Sector" + std::to_string(i % 4);
        r.hodc = static_cast<std::uint32_t>(i % 3);
        add(state, r);
    }
    state.search_mode = true;
    state.search = "S";
    for (std::uint16_t w = 0; w <= 30; ++w)
        for (std::uint16_t h = 0; h <= 14; ++h) {
            Buffer buf(w, h);
            render_screen(state, buf);
            // Below two columns or two rows a box has no room for its corners, so there the test
            // asks only that the drawing comes back.
            if (w >= 2 && h >= 2) {
                EXPECT_EQ(buf.at(0, 0).ch, U'┌') << w << "x" << h;
            }
        }
}

TEST(Screen, ControlSequencesInFeedTextShowAsPlaceholders) {
    AppState state(50);
    // The symbol holds three control characters, two escapes and a bell. Each becomes one U+FFFD
    // and the printable characters around them stay, so the sequence is shown as text and not
    // acted on by the terminal.
    SymbolRow r = row("\x1b[2J\x1b]0;pwn\x07");
    r.dvol = 5e6;
    r.hodc = 2;
    r.sector = "\x1b[31mRed";
    r.chg = 1.0;
    add(state, r);
    const Buffer buf = render(state, 120, 20);
    EXPECT_EQ(text(buf, kLeaders), "$ Leaders:  \uFFFD[2J\uFFFD]0;pwn\uFFFD $5.0M");
    EXPECT_EQ(text(buf, kHod), "HOD Breaks:  1 symbols  ·  Top: \uFFFD[2J\uFFFD]0;pwn\uFFFD 2x");
    EXPECT_EQ(text(buf, kSectors), "Sectors:  \uFFFD[31mRed +1.0%");
    // Compares seven columns only, the width of the table's symbol column with its leading blank,
    // as the full symbol is longer than that.
    EXPECT_EQ(text(buf, 10).substr(0, std::string(" \uFFFD[2J\uFFFD]").size()), " \uFFFD[2J\uFFFD]");
    for (std::uint16_t y = 0; y < buf.height(); ++y)
        for (std::uint16_t x = 0; x < buf.width(); ++x) {
            const char32_t ch = buf.at(x, y).ch;
            // Looks at the whole frame, so a control character in a place not compared above is
            // found too. Zero is let through as a cell without a character; the next check covers
            // DEL and the C1 range up to 0x9f.
            EXPECT_FALSE(ch < 0x20 && ch != 0) << x << "," << y;
            EXPECT_FALSE(ch >= 0x7f && ch <= 0x9f) << x << "," << y;
        }
}

TEST(Screen, AfterHoursTabShowsItsTable) {
    AppState state(50);
    state.tab = 8;
    // The values are given by position, with 190 before 5.26, while the table shows the change
    // before the previous price. All the numbers differ, so a swapped field would show in the row
    // below.
    state.ah_rows.push_back(AhRow{"TSLA", std::nullopt, 200, 190, 5.26, 1000, 200000});
    const Buffer buf = render(state);
    EXPECT_EQ(text(buf, 9), " Sym     Last     Chg%     Prev     Vol      $Vol");
    EXPECT_EQ(cell_at(buf, 9, "Sym").fg, colors::cyan);
    EXPECT_EQ(text(buf, 10), " TSLA     200.00    +5.3%   190.00       1K    $200K");
    // The position counts the after-hours rows on this tab: no ordinary row was added, yet it says
    // 1/1.
    EXPECT_EQ(text(buf, 18), kHelp + std::string("1/1"));
}

}  // namespace

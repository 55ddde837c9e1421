#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "screen/screen.hpp"
#include "screen_fixtures.hpp"

namespace {

using namespace screen_test;
using varediz::screen::render_screen;

constexpr std::uint16_t kFullWidth = 200, kHeight = 30;
constexpr std::uint16_t kStatus = 1, kSectors = 2, kLeaders = 3, kHod = 4, kTabs = 7, kTableTop = 9;
constexpr std::uint16_t kFooter = kHeight - 2;
constexpr const char* kLabels[] = {"[1:Volume]", "[2:Gainers]", "[3:Losers]", "[4:Gaps]", "[5:Active]",
                                   "[6:HOD]",    "[7:Vol/Min]", "[8:All]",    "[9:AH]"};

Buffer render(const AppState& state, std::uint16_t width, std::uint16_t height = kHeight) {
    Buffer buf(width, height);
    render_screen(state, buf);
    return buf;
}

// The text of columns [x0, x1) of row y.
std::string span(const Buffer& buf, std::uint16_t y, std::size_t x0, std::size_t x1) {
    std::string out;
    for (std::size_t x = x0; x < x1 && x < buf.width(); ++x)
        if (const char32_t c = buf.at(static_cast<std::uint16_t>(x), y).ch; c != 0) varediz::utf8::append(out, c);
    return out;
}

// A figure as the full-width frame shows it: its row and its columns.
struct Item {
    std::uint16_t y;
    std::size_t x0, x1;
    std::string text;
};

// The items of a full-width line: the pieces of `text` after `label`, split at `separator`
// (the separator belongs to no item). A leading piece ending in `stop` is left out.
void split_items(const Buffer& buf, std::uint16_t y, std::string_view label, std::string_view separator,
                 std::vector<Item>& items) {
    const std::string line = span(buf, y, 0, buf.width());
    std::size_t pos = line.find(label);
    ASSERT_NE(pos, std::string::npos) << line;
    pos += label.size();
    const std::size_t end = line.find_last_not_of(" │") + 1;
    while (pos < end) {
        std::size_t next = line.find(separator, pos);
        if (next == std::string::npos || next > end) next = end;
        const std::string text = line.substr(pos, next - pos);
        const std::size_t x0 = varediz::utf8::display_width(line.substr(0, pos));
        items.push_back({y, x0, x0 + varediz::utf8::display_width(text), text});
        pos = next + separator.size();
    }
}

// A market with every figure of many digits: four-digit counts, long leaders and sectors.
AppState busy_market() {
    AppState state(5000);
    state.connected = true;
    const char* sectors[] = {"Technology", "Communication Services", "Energy", "Utilities"};
    for (int i = 0; i < 1400; ++i) {
        SymbolRow r = test_support::row("S" + std::to_string(1000 + i), 100.0 + i * 0.37);
        if (i % 7 != 0) r.chg = (i % 3 == 0 ? -1 : 1) * (0.5 + i % 13 * 1.37);
        if (i < 200) r.last = 0;
        r.vol = 1'000'000 + i * 123'457;
        r.rvol = 0.5 + (i % 9) * 0.6;
        r.gap = -15.2 + (i % 31);
        r.hod = 141.56 + i;
        r.hodc = static_cast<std::uint32_t>(i % 40);
        r.dvol = 9.3067e9 - i * 1e6;
        r.vpm = 474'000 + i * 1000;
        r.sector = sectors[i % 4];
        add(state, r);
    }
    return state;
}

// Every figure of the header lines, the footer and the table, as the full-width frame shows it.
std::vector<Item> figures(const Buffer& full) {
    std::vector<Item> items;
    // The status line: the symbol count and the three signed counts.
    const std::string status = span(full, kStatus, 0, full.width());
    for (const std::string_view mark : {"│  ", "▲ ", "▼ ", "─ "}) {
        const std::size_t at = mark == "│  " ? status.find(mark) + mark.size() : status.find(mark);
        const std::size_t stop = status.find(' ', at + (mark == "│  " ? 3 : mark.size()));
        const std::string text = status.substr(at, stop - at);
        const std::size_t x0 = varediz::utf8::display_width(status.substr(0, at));
        items.push_back({kStatus, x0, x0 + varediz::utf8::display_width(text), text});
    }
    split_items(full, kSectors, "Sectors:  ", "  ·  ", items);
    split_items(full, kLeaders, "$ Leaders:  ", "  ·  ", items);
    // The HOD line: the count, then the leaders after "Top: ".
    const std::string hod = span(full, kHod, 0, full.width());
    const std::size_t count_at = hod.find("HOD Breaks:  ") + std::string_view("HOD Breaks:  ").size();
    const std::string count = hod.substr(count_at, hod.find(' ', count_at) - count_at);
    const std::size_t count_x = varediz::utf8::display_width(hod.substr(0, count_at));
    items.push_back({kHod, count_x, count_x + count.size(), count});
    split_items(full, kHod, "Top: ", "  ", items);
    // The footer's position.
    const std::string footer = span(full, kFooter, 0, full.width());
    const std::size_t slash = footer.find('/', footer.find("q:quit"));
    const std::size_t pos_at = footer.rfind(' ', slash) + 1;
    const std::string position = footer.substr(pos_at, footer.find(' ', slash) - pos_at);
    const std::size_t pos_x = varediz::utf8::display_width(footer.substr(0, pos_at));
    items.push_back({kFooter, pos_x, pos_x + position.size(), position});
    // Every cell of the table under its header (the border takes column 0).
    const std::size_t widths[] = {7, 8, 8, 8, 7, 8, 8, 7, 8, 7};
    for (std::uint16_t y = kTableTop + 1; y < kFooter; ++y) {
        std::size_t x = 1;
        for (const std::size_t w : widths) {
            items.push_back({y, x, x + w, span(full, y, x, x + w)});
            x += w + 1;
        }
    }
    return items;
}

// Below 87 columns a figure that does not fit whole is left out: each one the full-width frame
// shows is, in a narrower frame, either there whole in its place or not there at all.
TEST(Narrow, NoFigureIsEverCut) {
    for (const std::size_t tab : {0u, 7u}) {
        AppState state = busy_market();
        state.tab = tab;
        state.scroll = 1233;
        const Buffer full = render(state, kFullWidth);
        const std::vector<Item> items = figures(full);
        ASSERT_EQ(items.front().text, "1200");
        for (std::uint16_t width = 86; width >= 40; --width) {
            const Buffer narrow = render(state, width);
            const std::size_t edge = width - 1u;  // the right border
            for (const Item& item : items) {
                const std::string shown = span(narrow, item.y, item.x0, std::min(item.x1, edge));
                if (item.x1 <= edge) {
                    EXPECT_EQ(shown, item.text) << "width " << width << " row " << item.y;
                } else {
                    EXPECT_EQ(shown.find_first_not_of(' '), std::string::npos)
                        << "width " << width << " row " << item.y << ": \"" << shown << "\" of \"" << item.text << "\"";
                }
            }
        }
    }
}

TEST(Narrow, ColumnsGoFromTheRight) {
    AppState state = busy_market();
    struct Case {
        std::uint16_t width;
        const char* header;  // the table's header line inside the border, trailing blanks dropped
    };
    const Case cases[] = {
        {87, " Sym     Last     Chg%     Vol      RVol    Gap%     HOD      HOD#    $Vol     VPM"},
        // VPM's values have no room; its whole title would stand over an empty column.
        {86, " Sym     Last     Chg%     Vol      RVol    Gap%     HOD      HOD#    $Vol"},
        {80, " Sym     Last     Chg%     Vol      RVol    Gap%     HOD      HOD#    $Vol"},
        // A title cut is shown cut: the table goes on.
        {79, " Sym     Last     Chg%     Vol      RVol    Gap%     HOD      HOD#    $Vol"},
        {74, " Sym     Last     Chg%     Vol      RVol    Gap%     HOD      HOD#    $V"},
        {60, " Sym     Last     Chg%     Vol      RVol    Gap%"},
        {50, " Sym     Last     Chg%     Vol      RVol"},
    };
    const std::string kTitles[] = {"Sym", "Last", "Chg%", "Vol", "RVol", "Gap%", "HOD", "HOD#", "$Vol", "VPM"};
    for (const Case& c : cases) {
        const Buffer buf = render(state, c.width);
        std::string header = span(buf, kTableTop, 1, c.width - 1u);
        header.erase(header.find_last_not_of(' ') + 1);
        EXPECT_EQ(header, c.header) << c.width;
        std::string row = span(buf, kTableTop + 1, 1, c.width - 1u);
        row.erase(row.find_last_not_of(' ') + 1);
        // A value under every whole title, and none further.
        const auto words = [](const std::string& text) {
            std::vector<std::string> out;
            for (std::size_t at = text.find_first_not_of(' '); at != std::string::npos;
                 at = text.find_first_not_of(' ', text.find(' ', at)))
                out.push_back(text.substr(at, text.find(' ', at) - at));
            return out;
        };
        std::size_t whole = 0;
        for (const std::string& title : words(header))
            whole += std::find(std::begin(kTitles), std::end(kTitles), title) != std::end(kTitles);
        EXPECT_EQ(words(row).size(), whole) << c.width << ": " << row;
    }
}

TEST(Narrow, HeaderItemsGoWhole) {
    AppState state = busy_market();
    struct Case {
        std::uint16_t width;
        std::uint16_t y;
        const char* line;
    };
    const Case cases[] = {
        {40, kStatus, "● Connected  │  1200 symbols  │  ▲ 800"},
        {36, kStatus, "● Connected  │  1200 symbols  │"},
        {28, kStatus, "● Connected  │  1200 symbo"},
        {18, kStatus, "● Connected  │"},
        {60, kFooter, "1-9:tabs  ↑↓jk:scroll  PgUp/PgDn:page  /:search  Esc:clear"},
    };
    for (const Case& c : cases) {
        const Buffer buf = render(state, c.width);
        std::string line = span(buf, c.y, 1, c.width - 1u);
        line.erase(line.find_last_not_of(' ') + 1);
        EXPECT_EQ(line, c.line) << c.width;
    }
}

// The tab line's narrow forms: the current tab's label stays whole and marked; the search or
// the filter stays in sight at the right, its end shown when it is longer than the room.
TEST(Narrow, TabLineKeepsTheSearchInSight) {
    const std::string long_text = "abcdefghijklmnopqrstuvwxyz0123456789ABCDEFGHIJKLMN";  // 50
    struct Case {
        std::uint16_t width;
        std::size_t tab;
        bool search_mode;
        std::string search;
        std::string line;
    };
    const Case cases[] = {
        {100, 0, false, "", "[1:Volume] [2:Gainers] [3:Losers] [4:Gaps] [5:Active] [6:HOD] [7:Vol/Min] [8:All] [9:AH]"},
        {80, 0, false, "", "[1:Volume] [2:Gainers] [3:Losers] [4:Gaps] [5:Active] [6:HOD] [7:Vol/Min] [8:A"},
        {80, 8, false, "", "[1] [2] [3] [4] [5] [6] [7] [8] [9:AH]"},
        {104, 0, true, "ab", "[1:Volume] [2:Gainers] [3:Losers] [4:Gaps] [5:Active] [6:HOD] [7:Vol/Min] [8:All] [9:AH]  Search: ab_"},
        {102, 0, true, "ab", "[1:Volume] [2] [3] [4] [5] [6] [7] [8] [9]  Search: ab_"},
        {80, 2, true, "", "[1] [2] [3:Losers] [4] [5] [6] [7] [8] [9]  Search: _"},
        {80, 0, true, "nvda", "[1:Volume] [2] [3] [4] [5] [6] [7] [8] [9]  Search: nvda_"},
        {80, 6, false, "nvda", "[1] [2] [3] [4] [5] [6] [7:Vol/Min] [8] [9]  Filter: nvda"},
        {60, 0, true, "nvda", "[1:Volume] [2] [3] [4] [5] [6] [7] [8] [9]  Search: nvda_"},
        {60, 8, false, "nvda", "[1] [2] [3] [4] [5] [6] [7] [8] [9:AH]  Filter: nvda"},
        // Too long for the numbers' room: the current tab stands alone.
        {60, 0, true, "semiconductor", "[1:Volume]  Search: semiconductor_"},
        {60, 0, true, long_text, "[1:Volume]  Search: …" + long_text.substr(50 - 36) + "_"},
        {60, 1, false, long_text, "[2:Gainers]  Filter: …" + long_text.substr(50 - 36)},
        {80, 0, true, "\u682a\u5f0f\u4f1a\u793e\u682a\u5f0f\u4f1a\u793e\u682a\u5f0f\u4f1a\u793e\u682a\u5f0f",
         "[1:Volume] [2] [3] [4] [5] [6] [7] [8] [9]  Search: …\u4f1a\u793e\u682a\u5f0f\u4f1a\u793e\u682a\u5f0f\u4f1a\u793e\u682a\u5f0f_"},
        // Narrower than the current label and the search: the search alone.
        {22, 1, true, "nv", "Search: nv_"},
    };
    for (const Case& c : cases) {
        AppState state(50);
        state.tab = c.tab;
        state.search_mode = c.search_mode;
        state.search = c.search;
        const Buffer buf = render(state, c.width);
        std::string line = span(buf, kTabs, 1, c.width - 1u);
        line.erase(line.find_last_not_of(' ') + 1);
        EXPECT_EQ(line, c.line) << c.width << " tab " << c.tab << " " << c.search;
        // The current tab stays marked.
        const std::string label = kLabels[c.tab];
        if (c.line.find(label) != std::string::npos) {
            EXPECT_EQ(cell_at(buf, kTabs, label).fg, colors::black) << c.width << " tab " << c.tab;
            EXPECT_EQ(cell_at(buf, kTabs, label).bg, c.tab == 8 ? colors::cyan : colors::white);
        }
        if (!c.search.empty() || c.search_mode) {
            const char* intro = c.search_mode ? "Search: " : "Filter: ";
            expect_fg(buf, kTabs, intro, c.search_mode ? colors::yellow : colors::cyan);
        }
    }
}

}  // namespace

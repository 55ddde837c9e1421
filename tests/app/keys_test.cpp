/*
 * Feeds key events to handle_key and checks the fields it changes in AppState: tab, scroll, search
 * and search_mode. Its return value says whether to quit, and its last argument is the page size
 * that limits scrolling. The same key can mean different things in the two modes: in normal mode
 * it is a command, while in search mode a character is added to the filter text. One test also
 * renders whole screens, to tie the scroll limit to the rows that really show.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "app/keys.hpp"
#include "screen/screen.hpp"
#include "screen_fixtures.hpp"

namespace {

using namespace screen_test;
using varediz::app::handle_key;
using varediz::term::KeyCode;
using varediz::term::KeyEvent;
namespace mods = varediz::term::mods;

// The largest size_t, for cases where adding to the scroll position would wrap around to a small
// number.
constexpr std::size_t kMax = std::numeric_limits<std::size_t>::max();

KeyEvent ch(char32_t c, std::uint8_t m = mods::none) { return KeyEvent::character(c, m); }
KeyEvent key(KeyCode k) { return KeyEvent::key(k); }

// A store whose Volume view holds `n` rows.
AppState with_rows(std::size_t n) {
    // The limit of 1000 is far above the row counts used with this helper, so it does not cut the
    // view short.
    AppState state(1000);
    for (std::size_t i = 0; i < n; ++i) add(state, row("S" + std::to_string(i)));
    return state;
}

TEST(Keys, QuitKeysInNormalMode) {
    struct Case {
        KeyEvent key;
        bool quits;
    };
    // The letter q quits whatever modifier is held, c quits only with Control, and the capital
    // letters do not quit.
    const Case cases[] = {
        {ch(U'q'), true},
        {ch(U'q', mods::control), true},  // only Control on c is examined
        {ch(U'q', mods::alt), true},
        {ch(U'c', mods::control), true},
        {ch(U'c', mods::control | mods::shift), true},
        {ch(U'c'), false},
        {ch(U'c', mods::alt), false},
        {ch(U'Q'), false},
        {ch(U'C', mods::control), false},
        {key(KeyCode::Enter), false},
        {key(KeyCode::Esc), false},
    };
    for (const auto& c : cases) {
        AppState state(50);
        // The casts make the character and the modifiers print as numbers, since a char32_t cannot
        // be streamed to a narrow stream.
        EXPECT_EQ(handle_key(c.key, state, 10), c.quits) << "ch " << std::uint32_t(c.key.ch) << " mods " << int(c.key.modifiers);
    }
}

TEST(Keys, DigitsSelectTabsAndResetScroll) {
    AppState state = with_rows(50);
    // Scroll starts away from 0 so that the reset can be seen.
    state.scroll = 7;
    EXPECT_FALSE(handle_key(ch(U'9'), state, 10));
    EXPECT_EQ(state.tab, 8u);
    EXPECT_EQ(state.scroll, 0u);
    state.scroll = 3;
    handle_key(ch(U'1'), state, 10);
    EXPECT_EQ(state.tab, 0u);
    EXPECT_EQ(state.scroll, 0u);
    state.scroll = 3;
    handle_key(ch(U'1'), state, 10);  // the same tab again still resets
    EXPECT_EQ(state.scroll, 0u);
    // Control makes no difference to the digits: digit d selects tab d - 1, so 1 gives tab 0 and 9
    // gives tab 8.
    for (char32_t d = U'1'; d <= U'9'; ++d) {
        handle_key(ch(d, mods::control), state, 10);
        EXPECT_EQ(state.tab, std::size_t(d - U'1'));
    }
    // 0 is not a tab key, so tab 8 from the last turn of the loop stays selected.
    handle_key(ch(U'0'), state, 10);
    EXPECT_EQ(state.tab, 8u);
}

TEST(Keys, OtherKeysDoNothingInNormalMode) {
    for (const KeyEvent& k : {ch(U'0'), ch(U'J'), ch(U'K'), ch(U'x'), key(KeyCode::Enter), key(KeyCode::Backspace),
                              key(KeyCode::Left), key(KeyCode::Right), key(KeyCode::Home), key(KeyCode::End),
                              key(KeyCode::Tab), key(KeyCode::Delete), KeyEvent{KeyCode::F, 0, 5, 0, {}}}) {
        // The fields start at values other than their defaults, so a key that resets one of them
        // is caught.
        AppState state = with_rows(30);
        state.tab = 3;
        state.scroll = 4;
        state.search = "ab";
        EXPECT_FALSE(handle_key(k, state, 10));
        EXPECT_EQ(state.tab, 3u);
        EXPECT_EQ(state.scroll, 4u);
        EXPECT_EQ(state.search, "ab");
        EXPECT_FALSE(state.search_mode);
    }
}

// Scrolling: start, page size, row count, keys, scroll after each key.
TEST(Keys, ScrollLimits) {
    struct Case {
        const char* what;
        std::size_t rows, page, start;
        std::vector<KeyEvent> keys;
        std::vector<std::size_t> after;
    };
    const KeyEvent down = key(KeyCode::Down), up = key(KeyCode::Up);
    const KeyEvent pgdn = key(KeyCode::PageDown), pgup = key(KeyCode::PageUp);
    // The limit is rows less page, not below 0. With 30 rows and a page of 10 it is 20, so
    // PageDown goes 0, 10, 20, 20. With page 0 the limit is the row count itself. Near kMax a
    // plain sum would wrap: kMax + 1 would become 0, whereas the saturated sum is cut back to the
    // limit of 3. Down and PageDown apply the limit even when scroll is already beyond it, but Up
    // only subtracts, so 50 becomes 49.
    const Case cases[] = {
        {"PageDown stops at the last full page", 30, 10, 0, {pgdn, pgdn, pgdn}, {10, 20, 20}},
        {"Down stops at the last full page", 30, 10, 19, {down, down}, {20, 20}},
        {"j is Down", 30, 10, 19, {ch(U'j'), ch(U'j', mods::alt)}, {20, 20}},
        {"fewer rows than a page", 5, 10, 0, {down, pgdn, ch(U'j')}, {0, 0, 0}},
        {"page size 0: pages do not move", 3, 0, 1, {pgdn, pgup}, {1, 1}},
        {"page size 0: Down reaches the count", 3, 0, 1, {down, down, down}, {2, 3, 3}},
        {"shrunk list: Down moves back to the limit", 30, 10, 50, {down}, {20}},
        {"shrunk list: PageDown moves back to the limit", 30, 10, 50, {pgdn}, {20}},
        {"shrunk list: Up only decrements", 30, 10, 50, {up, ch(U'k')}, {49, 48}},
        {"Up stops at 0", 30, 10, 1, {up, up, ch(U'k')}, {0, 0, 0}},
        {"PageUp saturates", 30, 10, 15, {pgup, pgup}, {5, 0}},
        {"empty view", 0, 10, 0, {down, pgdn, up, pgup}, {0, 0, 0, 0}},
        {"scroll + 1 saturates", 3, 0, kMax, {down}, {3}},
        {"scroll + page saturates", 30, 10, kMax - 1, {pgdn}, {20}},
        {"a huge page size saturates", 30, kMax, 5, {pgup, pgdn}, {0, 0}},
    };
    for (const auto& c : cases) {
        AppState state = with_rows(c.rows);
        state.scroll = c.start;
        // The keys of a case act on one state in turn, so each expected value builds on the one
        // before it.
        for (std::size_t i = 0; i < c.keys.size(); ++i) {
            EXPECT_FALSE(handle_key(c.keys[i], state, c.page));
            EXPECT_EQ(state.scroll, c.after[i]) << c.what << ", key " << i;
        }
    }
}

// The symbols of the table's data lines on a whole rendered screen, top to bottom.
std::vector<std::string> shown_symbols(const AppState& state, std::uint16_t width, std::uint16_t height) {
    // The whole screen is drawn into a fresh buffer, so nothing from an earlier frame can be
    // counted as a row.
    Buffer buf(width, height);
    varediz::screen::render_screen(state, buf);
    std::vector<std::string> out;
    for (std::uint16_t y = 0; y < height; ++y) {
        const std::string line = buf.line(y);
        // The test below gives its symbols a leading R, so a table border followed by a space and
        // an R marks a data line.
        const std::size_t at = line.find("│ R");
        // The offset is counted in bytes: the border character takes three in UTF-8 and the space
        // one. The four bytes after them are a symbol such as R007.
        if (at != std::string::npos) out.push_back(line.substr(at + std::string("│ ").size(), 4));
    }
    return out;
}

// With the page size the loop computes for the terminal, Down and PageDown end with the last
// row of the view on the table's bottom line, and no key leaves the table empty.
TEST(Keys, ScrollingDownReachesTheLastRowOnEveryTerminalHeight) {
    const KeyEvent down = key(KeyCode::Down), up = key(KeyCode::Up);
    const KeyEvent pgdn = key(KeyCode::PageDown), pgup = key(KeyCode::PageUp);
    constexpr std::uint16_t kWidth = 100;
    for (const std::uint16_t height : {std::uint16_t{13}, std::uint16_t{14}, std::uint16_t{20}, std::uint16_t{24}, std::uint16_t{40}}) {
        const std::size_t page = varediz::screen::page_size(varediz::term::Size{kWidth, height});
        // The smallest height tried, 13, leaves a page of a single row.
        ASSERT_EQ(page, height - 12u);
        // The counts lie just below, at and just above one page, where the limit changes from 0 to
        // 1, and then well past it.
        for (const std::size_t count : {std::size_t{1}, page - 1, page, page + 1, std::size_t{21}, 3 * page + 2}) {
            // At height 13 the page is 1, so page - 1 is 0. An empty table has no last row, and
            // shown.back() below needs one.
            if (count == 0) continue;
            for (const KeyEvent& step : {down, pgdn, ch(U'j')}) {
                AppState state(1000);
                state.tab = 7;  // All: byte order of the symbols
                std::string last;
                for (std::size_t i = 0; i < count; ++i) {
                    // 1000 + i has four digits for the counts used here, so the symbols run R000,
                    // R001 and so on. Their byte order is then their numeric order, and the last
                    // one added is also the last row of the view.
                    last = std::to_string(1000 + i);
                    last[0] = 'R';
                    add(state, row(last));
                }
                // At height 24 the page is 12, so 21 rows show 12 at a time and the final scroll
                // is 21 - 12 = 9.
                const std::size_t visible = std::min(count, page);
                const std::string what = "height " + std::to_string(height) + ", " + std::to_string(count) + " rows";
                // Down as far as the keys go, then back up, checking the table after every key.
                for (std::size_t i = 0; i < count + 2; ++i) {
                    // Even at one row a key, count + 2 presses go past the end, which also checks
                    // that further presses leave the last page in place.
                    handle_key(step, state, page);
                    ASSERT_EQ(shown_symbols(state, kWidth, height).size(), visible) << what;
                }
                const auto shown = shown_symbols(state, kWidth, height);
                EXPECT_EQ(shown.back(), last) << what;
                EXPECT_EQ(state.scroll, count - visible) << what;
                // From the bottom, one Up and then one PageUp must still leave the table as full
                // as before.
                for (const KeyEvent& back : {up, pgup}) {
                    handle_key(back, state, page);
                    ASSERT_EQ(shown_symbols(state, kWidth, height).size(), visible) << what;
                }
            }
        }
    }
}

// The limit comes from the rows of the selected tab, not from the whole store. Tab 1 has 12 rows,
// so with a page of 10 five presses of Down stop at 2, although the store holds 30.
TEST(Keys, ScrollLimitUsesTheCurrentView) {
    AppState state(1000);
    for (int i = 0; i < 30; ++i) {
        SymbolRow r = row("S" + std::to_string(i));
        if (i < 12) r.chg = 1.0;  // 12 gainers
        add(state, r);
    }
    state.tab = 1;
    for (int i = 0; i < 5; ++i) handle_key(key(KeyCode::Down), state, 10);
    EXPECT_EQ(state.scroll, 2u);
    // The after-hours view counts ah_rows, without the row limit.
    state.tab = 8;
    // A limit of 0 would empty a view that obeyed it. With 14 after-hours rows PageDown aims for 2
    // + 10 = 12 and is cut back to 14 - 10 = 4.
    state.max_rows = 0;
    state.ah_rows.resize(14);
    handle_key(key(KeyCode::PageDown), state, 10);
    EXPECT_EQ(state.scroll, 4u);
}

TEST(Keys, SearchModeTypesEveryCharacter) {
    AppState state = with_rows(30);
    state.tab = 2;
    state.scroll = 9;
    EXPECT_FALSE(handle_key(ch(U'/'), state, 10));
    EXPECT_TRUE(state.search_mode);
    EXPECT_EQ(state.search, "");
    EXPECT_EQ(state.scroll, 0u);
    // In normal mode q and Control+c would quit, 1 would change the tab and j would scroll. Here
    // they are text, and Control+c adds a plain c.
    for (const KeyEvent& k : {ch(U'q'), ch(U'1'), ch(U'/'), ch(U'c', mods::control), ch(U'j'), ch(U'Q')}) {
        // Scroll is set again before each key, to show that every typed character resets it and
        // not just the first.
        state.scroll = 5;
        EXPECT_FALSE(handle_key(k, state, 10));
        EXPECT_EQ(state.scroll, 0u);
    }
    EXPECT_EQ(state.search, "q1/cjQ");
    EXPECT_EQ(state.tab, 2u);
    EXPECT_TRUE(state.search_mode);
}

// Keys that neither edit nor end the search leave both the text and the scroll position alone, so
// the arrow and page keys do not scroll while typing.
TEST(Keys, SearchModeIgnoresOtherKeys) {
    AppState state = with_rows(30);
    state.search_mode = true;
    state.search = "ab";
    state.scroll = 5;
    for (KeyCode k : {KeyCode::Up, KeyCode::Down, KeyCode::PageUp, KeyCode::PageDown, KeyCode::Left, KeyCode::Tab,
                      KeyCode::Delete, KeyCode::Home, KeyCode::End, KeyCode::F}) {
        EXPECT_FALSE(handle_key(key(k), state, 10));
        EXPECT_EQ(state.search, "ab");
        EXPECT_EQ(state.scroll, 5u);
        EXPECT_TRUE(state.search_mode);
    }
}

// Removing a single byte would leave a broken UTF-8 sequence in the filter. Scroll goes back to 0
// even when the text was already empty.
TEST(Keys, BackspaceRemovesOneWholeScalarValue) {
    struct Case {
        const char* before;
        const char* after;
    };
    const Case cases[] = {
        {"ab", "a"},
        {"a\u00e9", "a"},           // 2 bytes
        {"x\u20ac", "x"},           // 3 bytes
        {"\U0001F600", ""},         // 4 bytes
        {"\u00e9\u00e9", "\u00e9"},
        {"", ""},
    };
    for (const auto& c : cases) {
        AppState state(50);
        state.search_mode = true;
        state.search = c.before;
        state.scroll = 3;
        EXPECT_FALSE(handle_key(key(KeyCode::Backspace), state, 10));
        EXPECT_EQ(state.search, c.after) << c.before;
        EXPECT_EQ(state.scroll, 0u);
        EXPECT_TRUE(state.search_mode);
    }
}

TEST(Keys, TypedCharactersAreStoredAsUtf8) {
    AppState state(50);
    handle_key(ch(U'/'), state, 10);
    handle_key(ch(U'\u00e9'), state, 10);
    handle_key(ch(U'\U0001F600'), state, 10);
    EXPECT_EQ(state.search, "\u00e9\U0001F600");
    // Two presses empty the text, although it is six bytes long: four for the last character and
    // two for the first.
    handle_key(key(KeyCode::Backspace), state, 10);
    handle_key(key(KeyCode::Backspace), state, 10);
    EXPECT_EQ(state.search, "");
    // Values that are no scalar cannot be stored as UTF-8.
    handle_key(ch(0xD800), state, 10);
    // 0x110000 is one past the last code point, and 0xD800 above is the first surrogate. Both must
    // leave the text unchanged.
    handle_key(ch(0x110000), state, 10);
    EXPECT_EQ(state.search, "");
}

// Both keys leave search mode, but Enter keeps the text and the scroll position, while Esc clears
// the text and sets scroll to 0. Esc does the same to a kept filter in normal mode.
TEST(Keys, EnterKeepsTheFilterEscClearsIt) {
    AppState state = with_rows(30);
    handle_key(ch(U'/'), state, 10);
    handle_key(ch(U'a'), state, 10);
    handle_key(ch(U'b'), state, 10);
    state.scroll = 4;
    handle_key(key(KeyCode::Enter), state, 10);
    EXPECT_FALSE(state.search_mode);
    EXPECT_EQ(state.search, "ab");
    EXPECT_EQ(state.scroll, 4u);
    // The filter survives tab changes, and a new / starts from an empty text.
    handle_key(ch(U'9'), state, 10);
    EXPECT_EQ(state.search, "ab");
    handle_key(ch(U'/'), state, 10);
    EXPECT_EQ(state.search, "");
    EXPECT_TRUE(state.search_mode);
    // Enter with an empty text leaves no filter.
    handle_key(key(KeyCode::Enter), state, 10);
    EXPECT_FALSE(state.search_mode);
    EXPECT_EQ(state.search, "");
    // Esc in normal mode clears a filter that Enter left in force.
    state.search = "ab";
    state.scroll = 2;
    EXPECT_FALSE(handle_key(key(KeyCode::Esc), state, 10));
    EXPECT_EQ(state.search, "");
    EXPECT_EQ(state.scroll, 0u);
    // Esc in search mode leaves it and clears the text.
    handle_key(ch(U'/'), state, 10);
    handle_key(ch(U'z'), state, 10);
    state.scroll = 2;
    handle_key(key(KeyCode::Esc), state, 10);
    EXPECT_FALSE(state.search_mode);
    EXPECT_EQ(state.search, "");
    EXPECT_EQ(state.scroll, 0u);
}

}  // namespace

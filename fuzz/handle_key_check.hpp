/*
 * Turns a byte string into a table state and a run of key presses, and tests app::handle_key
 * against rules worked out separately from the fields before and after each key. One Bytes cursor
 * is passed by reference through all the builders, so the order of reads is the input format, and
 * moving a read changes what a saved input means. The loop copies the view fields, calls
 * handle_key, then hands the copy and the changed state to the search and scroll checks. A broken
 * rule leaves through require as a CheckFailed exception.
 */
#pragma once

// handle_key against a store made from the first bytes (rows, after-hours rows, max_rows,
// tab, scroll, search, terminal size), then one key after another from the rest, with the
// terminal resized now and then and the screen drawn every 64 keys and at the end. After every
// key: tab stays 0 to 8 and changes only on a digit; the search text stays UTF-8 and changes
// only by the character typed or the last character removed; scroll moves only as the key
// allows; only q and Control+c quit, and only outside search mode. Every frame drawn holds
// UTF-8 without control characters.
#include <algorithm>
#include <array>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "app/keys.hpp"
#include "check.hpp"
#include "base/utf8.hpp"
#include "model/views.hpp"
#include "screen/screen.hpp"
#include "term/cells.hpp"

namespace varediz::fuzz {

namespace handle_key {

using model::AppState;
using term::KeyCode;
using term::KeyEvent;

inline constexpr std::size_t kMax = std::numeric_limits<std::size_t>::max();

// Texts with case mappings that change length, wide and combining characters, and controls.
inline constexpr std::array<std::string_view, 12> kTexts = {
    "", "A", "AAPL", "aapl", "straße", "ÉCOLE", "İstanbul", "株式", "e\u0301", "😀", "Ω\x01\t", "ǅ"};

inline std::string_view text(Bytes& in) { return kTexts[in.byte() % kTexts.size()]; }
// The top bit decides absence, so half of the byte values give no text. Of the rest, 0x0E is 14,
// and 14 % 12 picks entry 2, "AAPL".
inline std::optional<std::string> maybe_text(Bytes& in) {
    const std::uint8_t b = in.byte();
    if (b & 0x80) return std::nullopt;
    return std::string(kTexts[b % kTexts.size()]);
}
// The byte is read as signed, so values run from -64 to 63.5 in halves: 0xFE gives -1.0. Prices
// can therefore be zero or negative, but never NaN or infinite.
inline double value(Bytes& in) { return static_cast<std::int8_t>(in.byte()) * 0.5; }
// 0x80 is spent on absence, which leaves -31.75 to 31.75 in quarters.
inline std::optional<double> maybe_value(Bytes& in) {
    const std::uint8_t b = in.byte();
    if (b == 0x80) return std::nullopt;
    return static_cast<std::int8_t>(b) * 0.25;
}

inline void add_rows(Bytes& in, AppState& state) {
    const std::size_t rows = in.byte() % 48;
    for (std::size_t i = 0; i < rows; ++i) {
        model::SymbolRow row;
        // Twelve texts with a digit from 0 to 3 make 48 possible symbols, so repeats are common
        // and upsert also meets symbols that the store already has.
        row.sym = std::string(text(in)) + std::to_string(in.byte() % 4);
        row.name = maybe_text(in);
        row.last = value(in);
        row.chg = maybe_value(in);
        row.vol = in.byte() * 1000;
        row.rvol = maybe_value(in);
        row.gap = maybe_value(in);
        row.hodc = in.byte() % 4;
        row.dvol = value(in) * 1e6;
        row.sector = maybe_text(in);
        row.tc = in.byte();
        row.vpm = in.byte();
        state.rows.upsert(std::move(row));
    }
    const std::size_t ah_rows = in.byte() % 12;
    for (std::size_t i = 0; i < ah_rows; ++i) {
        model::AhRow row;
        row.sym = std::string(text(in));
        row.name = maybe_text(in);
        // Built from the row's own sym and name, so it has to come after both are set.
        row.search = model::SearchText(row.sym, row.name);
        row.last = value(in);
        row.prev = value(in);
        row.chg = value(in);
        row.vol = in.byte();
        row.dvol = value(in);
        state.ah_rows.push_back(std::move(row));
    }
}

inline std::optional<term::Size> terminal_size(Bytes& in) {
    // Both bytes are read before the test for failure, so a size takes two bytes either way. Zero
    // columns or rows are possible.
    const std::uint8_t cols = in.byte(), rows = in.byte();
    if (cols == 0xFF) return std::nullopt;  // the size query failed
    return term::Size{static_cast<std::uint16_t>(cols % 128), static_cast<std::uint16_t>(rows % 40)};
}

// Builds the view and measures it, which gives check_scroll a count to hold row_count against.
inline std::size_t view_size(const AppState& state) {
    return state.tab == model::kAfterHoursTab ? model::after_hours_view(state).size()
                                              : model::scanner_view(state).size();
}

inline void draw(const AppState& state, std::optional<term::Size> size) {
    if (!size) return;
    term::Buffer buf(size->cols, size->rows);
    screen::render_screen(state, buf);
    for (std::uint16_t y = 0; y < buf.height(); ++y) {
        const std::string line = buf.line(y);
        require(utf8::is_valid(line), "a drawn line is not UTF-8");
        // Without the cast, the bytes of multi-byte characters would be negative where char is
        // signed, and would pass for control characters.
        require(std::none_of(line.begin(), line.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; }),
                "a drawn line holds a control character");
    }
}

// The low four bits of op choose the kind of key and bits 4 to 6 its modifiers: 0x21 is Down with
// modifiers 2. The caller keeps 15 for a resize, so default serves 14.
inline KeyEvent next_key(Bytes& in, std::uint8_t op) {
    static constexpr std::array<KeyCode, 11> kOther = {KeyCode::Left,  KeyCode::Right, KeyCode::Home,
                                                       KeyCode::End,   KeyCode::Tab,   KeyCode::BackTab,
                                                       KeyCode::Delete, KeyCode::Insert, KeyCode::F,
                                                       KeyCode::Null,  KeyCode::Char};
    // Holds near misses beside the real commands: the checks expect 0, Q, J and K to do nothing
    // outside search mode.
    static constexpr std::u32string_view kCommands = U"123456789/qcjk0QJK";
    static constexpr std::u32string_view kWide = U"éß株😀\u0301\uFFFD\u00A0";
    const auto m = static_cast<std::uint8_t>((op >> 4) & 7);
    switch (op & 15) {
        case 0: return KeyEvent::key(KeyCode::Up, m);
        case 1: return KeyEvent::key(KeyCode::Down, m);
        case 2: return KeyEvent::key(KeyCode::PageUp, m);
        case 3: return KeyEvent::key(KeyCode::PageDown, m);
        case 4: return KeyEvent::key(KeyCode::Enter, m);
        case 5: return KeyEvent::key(KeyCode::Backspace, m);
        case 6: return KeyEvent::key(KeyCode::Esc, m);
        case 7: {
            KeyEvent key = KeyEvent::key(kOther[in.byte() % kOther.size()], m);
            key.number = in.byte();
            return key;
        }
        case 8: case 9: case 10: case 11: return KeyEvent::character(in.byte() & 0x7F, m);
        case 12: return KeyEvent::character(kCommands[in.byte() % kCommands.size()], m);
        // The bytes 00 D8 00 give the surrogate 0xD800, and 11 00 00 gives 0x110000, one past the
        // last scalar.
        case 13: return KeyEvent::character(in.number(3), m);  // also values that are no scalar
        default: return KeyEvent::character(kWide[in.byte() % kWide.size()], m);
    }
}

// Modifiers are ignored, so Control+j still counts as j.
inline bool is_char(const KeyEvent& key, char32_t c) { return key.code == KeyCode::Char && key.ch == c; }
inline bool is_scalar(char32_t c) { return c <= 0x10FFFF && !(c >= 0xD800 && c <= 0xDFFF); }
inline std::size_t sat_sub(std::size_t a, std::size_t b) { return a > b ? a - b : 0; }
// Scroll can start at kMax, where a plain addition would wrap to a small number and spoil the
// bounds in check_scroll. Comparing with kMax - b cannot overflow itself.
inline std::size_t sat_add(std::size_t a, std::size_t b) { return a > kMax - b ? kMax : a + b; }

// The view fields as they were before a key.
struct ViewFields {
    std::size_t tab = 0;
    std::size_t scroll = 0;
    // An owned copy, because handle_key edits the state's text in place.
    std::string search;
    bool search_mode = false;
};

inline void check_search_edit(const KeyEvent& key, const ViewFields& before, const AppState& after) {
    if (key.code == KeyCode::Char) {
        std::string typed = before.search;
        // A value that is no scalar must leave the text unchanged.
        if (is_scalar(key.ch)) utf8::append(typed, key.ch);
        require(after.search == typed, "a typed character is not appended as itself");
    } else if (key.code == KeyCode::Backspace) {
        if (before.search.empty()) {
            require(after.search.empty(), "Backspace on an empty search made text");
            return;
        }
        require(before.search.starts_with(after.search), "Backspace changed more than the end");
        // The prefix check above keeps this offset in range. If 株式 loses its last character, three
        // bytes remain here, and one decoding step must use up all of them.
        const std::string_view removed = std::string_view(before.search).substr(after.search.size());
        std::size_t pos = 0;
        utf8::next(removed, pos);
        require(!removed.empty() && pos == removed.size() && utf8::is_valid(removed),
                "Backspace removed other than one whole character");
    } else if (key.code == KeyCode::Esc) {
        require(after.search.empty(), "Esc left search text");
    } else {
        require(after.search == before.search, "a key that is no text changed the search");
    }
}

// Down, j and PageDown leave tab and search as they were, so the rows `after` shows are the
// rows the key saw.
inline void check_scroll(const KeyEvent& key, const ViewFields& before, const AppState& after, std::size_t page) {
    // The mode before the key decides, since the key itself may switch it.
    if (before.search_mode) {
        require(after.scroll == before.scroll || after.scroll == 0, "a search edit moved scroll elsewhere than 0");
        return;
    }
    const bool down = key.code == KeyCode::Down || is_char(key, U'j');
    const bool up = key.code == KeyCode::Up || is_char(key, U'k');
    if (down || key.code == KeyCode::PageDown) {
        const std::size_t rows = view_size(after);
        require(model::row_count(after) == rows, "row_count is not the length of the view");
        const std::size_t step = down ? 1 : page;
        const std::size_t shown_end = sat_add(after.scroll, page);  // one past the last row in sight
        require(after.scroll <= sat_add(before.scroll, step), "Down or PageDown moved on by more than a step");
        require(after.scroll == 0 || shown_end <= rows, "Down or PageDown scrolled past the last full page");
        // Together the three checks fix the result. With 30 rows and a page of 10, PageDown from 5
        // must reach 15, and from 15 it must stop at 20. From kMax it must also come back to 20.
        require(after.scroll == sat_add(before.scroll, step) || shown_end >= rows,
                "Down or PageDown stopped short of a step with the last row out of sight");
    } else if (up || key.code == KeyCode::PageUp) {
        const std::size_t step = up ? 1 : page;
        require(after.scroll <= before.scroll, "Up or PageUp moved on");
        // The check above rules out underflow in this subtraction. PageUp by 10 from 4 must land
        // on 0, while from kMax it goes back exactly 10, with no pull to the end of the table.
        require(before.scroll - after.scroll == step || (after.scroll == 0 && before.scroll < step),
                "Up or PageUp moved back other than a step, or to the top when less was left");
    } else {
        require(after.scroll <= before.scroll, "a key that does not scroll moved the table on");
    }
}

}  // namespace handle_key

inline void check_handle_key(std::string_view data) {
    using namespace handle_key;
    Bytes in(data);
    AppState state(in.byte() % 64);
    add_rows(in, state);
    state.tab = in.byte() % 9;
    const std::uint8_t scroll = in.byte();
    // Covers 0 to 254, often past the last row, and the largest value, where careless arithmetic
    // would overflow.
    state.scroll = scroll == 0xFF ? kMax : scroll;
    state.search_mode = in.byte() & 1;
    state.search = std::string(text(in));
    auto size = terminal_size(in);
    // handle_key and check_scroll must get the same page, so it is worked out again whenever size
    // changes.
    std::size_t page = screen::page_size(size);

    std::size_t keys = 0;
    // Each turn uses up at least the op byte, so the loop ends. A key cut off by the end of the
    // input is completed with zeros.
    while (!in.empty()) {
        const std::uint8_t op = in.byte();
        if ((op & 15) == 15) {  // the terminal is resized
            size = terminal_size(in);
            page = screen::page_size(size);
            continue;
        }
        const KeyEvent key = next_key(in, op);
        const ViewFields before{state.tab, state.scroll, state.search, state.search_mode};
        const bool quit = app::handle_key(key, state, page);

        require(state.tab <= model::kAfterHoursTab, "tab left 0 to 8");
        require(utf8::is_valid(state.search), "the search text is not UTF-8");
        const bool digit = !before.search_mode && key.code == KeyCode::Char && key.ch >= U'1' && key.ch <= U'9';
        // The key '1' selects tab 0 and '9' tab 8. In search mode digits are text and must leave
        // the tab alone.
        require(state.tab == (digit ? key.ch - U'1' : before.tab), "tab changed other than by a digit");
        const bool quits = !before.search_mode && (is_char(key, U'q') ||
                                                   (is_char(key, U'c') && (key.modifiers & term::mods::control)));
        require(quit == quits, "quit other than for q or Control+c outside search mode");
        if (before.search_mode) {
            check_search_edit(key, before, state);
        } else {
            // Esc and / may clear the text but need not. Any other key has to keep it.
            const bool clears = key.code == KeyCode::Esc || is_char(key, U'/');
            require(state.search == before.search || (clears && state.search.empty()),
                    "a key outside search mode changed the search other than by clearing it");
        }
        check_scroll(key, before, state, page);
        // Drawing costs a hundred keys; a frame now and then and at the end meets every state
        // the keys can reach.
        if (++keys % 64 == 0) draw(state, size);
    }
    // Also draws the starting state when the input holds no keys at all.
    draw(state, size);
}

}  // namespace varediz::fuzz

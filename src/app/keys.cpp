/*
 * Changes the scroll position, search text and tab of the view in answer to one key. While a
 * search is being typed, edit_search gets every key; otherwise keys move, switch tabs, open the
 * search or quit. Changing the tab or the search text puts the scroll back to the top, since the
 * old position belonged to another list of rows.
 */
#include "app/keys.hpp"

#include <algorithm>
#include <limits>

#include "base/utf8.hpp"
#include "model/views.hpp"

namespace varediz::app {

namespace {

using term::KeyCode;

// Stops at the largest value instead of wrapping round, so a huge page size cannot turn a step
// down into a jump to the top.
std::size_t sat_add(std::size_t a, std::size_t b) {
    return a > std::numeric_limits<std::size_t>::max() - b ? std::numeric_limits<std::size_t>::max() : a + b;
}
std::size_t sat_sub(std::size_t a, std::size_t b) { return a > b ? a - b : 0; }

bool is_char(const term::KeyEvent& key, char32_t c) { return key.code == KeyCode::Char && key.ch == c; }

// Enter leaves typing mode but keeps the text and the scroll position, while Esc drops the text as
// well.
void edit_search(const term::KeyEvent& key, model::AppState& state) {
    switch (key.code) {
        case KeyCode::Backspace:
            if (!state.search.empty()) utf8::pop_back(state.search);
            state.scroll = 0;
            break;
        case KeyCode::Enter:
            state.search_mode = false;
            break;
        case KeyCode::Esc:
            state.search_mode = false;
            state.search.clear();
            state.scroll = 0;
            break;
        case KeyCode::Char:
            // A value that is no scalar cannot be written as UTF-8; the input layer never
            // sends one, so it is simply not typed.
            if (!utf8::is_scalar(key.ch)) break;
            utf8::append(state.search, key.ch);
            state.scroll = 0;
            break;
        default:
            break;
    }
}

}  // namespace

bool handle_key(const term::KeyEvent& key, model::AppState& state, std::size_t page_size) {
    // Comes before the other bindings, so that q, j or a digit is typed into the search instead of
    // acting as a command.
    if (state.search_mode) {
        edit_search(key, state);
        return false;
    }
    // Down, j and PageDown stop where the last page is full.
    const auto scroll_limit = [&] { return sat_sub(model::row_count(state), page_size); };

    if (key.code == KeyCode::Up || is_char(key, U'k')) {
        state.scroll = sat_sub(state.scroll, 1);
    } else if (key.code == KeyCode::Down || is_char(key, U'j')) {
        state.scroll = std::min(sat_add(state.scroll, 1), scroll_limit());
    } else if (key.code == KeyCode::PageUp) {
        state.scroll = sat_sub(state.scroll, page_size);
    } else if (key.code == KeyCode::PageDown) {
        state.scroll = std::min(sat_add(state.scroll, page_size), scroll_limit());
    } else if (key.code == KeyCode::Esc) {
        state.search.clear();
        state.search_mode = false;
        state.scroll = 0;
    } else if (key.code == KeyCode::Char) {
        if (key.ch >= U'1' && key.ch <= U'9') {
            // The tab index counts from zero: '1' selects 0 and '9' selects 8.
            state.tab = static_cast<std::size_t>(key.ch - U'1');
            state.scroll = 0;
        } else if (key.ch == U'/') {
            state.search_mode = true;
            state.search.clear();
            state.scroll = 0;
        } else if (key.ch == U'q') {
            return true;
        } else if (key.ch == U'c') {
            // A plain c does nothing; only together with Control does it ask to quit.
            return (key.modifiers & term::mods::control) != 0;
        }
    }
    return false;
}

}  // namespace varediz::app

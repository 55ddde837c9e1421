/*
 * Defines what one piece of terminal input can be: a key, a mouse report, a resize or a focus
 * change, held in one variant. The factories of the key type leave unused fields at zero, so the
 * defaulted comparison can match a whole key, modifiers and kind included.
 */
#pragma once

#include <cstdint>
#include <variant>

namespace varediz::term {

enum class KeyCode : std::uint8_t {
    Char, Backspace, Enter, Left, Right, Up, Down, Home, End, PageUp, PageDown,
    Tab, BackTab, Delete, Insert, Esc, F, Null,
};

namespace mods {
// One bit per modifier, joined with |: Control+Shift is 2 | 1 = 3.
inline constexpr std::uint8_t none = 0;
inline constexpr std::uint8_t shift = 1;
inline constexpr std::uint8_t control = 2;
inline constexpr std::uint8_t alt = 4;
}  // namespace mods

enum class KeyKind : std::uint8_t { Press, Repeat, Release };

struct KeyEvent {
    KeyCode code = KeyCode::Null;
    char32_t ch = 0;           // the scalar value for KeyCode::Char
    std::uint8_t number = 0;   // the function key number for KeyCode::F
    std::uint8_t modifiers = mods::none;
    KeyKind kind = KeyKind::Press;

    static constexpr KeyEvent character(char32_t c, std::uint8_t m = mods::none) {
        return {KeyCode::Char, c, 0, m, KeyKind::Press};
    }
    static constexpr KeyEvent key(KeyCode k, std::uint8_t m = mods::none) { return {k, 0, 0, m, KeyKind::Press}; }
    constexpr bool operator==(const KeyEvent&) const = default;
};

struct MouseEvent {};
struct ResizeEvent {};
struct FocusEvent {
    bool gained = true;
};

using Event = std::variant<KeyEvent, MouseEvent, ResizeEvent, FocusEvent>;

}  // namespace varediz::term

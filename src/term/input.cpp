#include "term/input.hpp"

#include <array>
#include <utility>

namespace varediz::term {

KeyEvent key_from_char(char32_t c) {
    switch (c) {
        case 0x00: return KeyEvent::key(KeyCode::Null);
        case 0x09: return KeyEvent::key(KeyCode::Tab);
        case 0x0D: return KeyEvent::key(KeyCode::Enter);
        case 0x08:
        case 0x7F: return KeyEvent::key(KeyCode::Backspace);
        case 0x1B: return KeyEvent::key(KeyCode::Esc);
        default: break;
    }
    if (c >= 0x01 && c <= 0x1A) return KeyEvent::character(U'a' + (c - 0x01), mods::control);
    if (c >= 0x1C && c <= 0x1F) return KeyEvent::character(U'4' + (c - 0x1C), mods::control);
    return KeyEvent::character(c);
}

KeyEvent with_alt(KeyEvent key) {
    key.modifiers = static_cast<std::uint8_t>(key.modifiers | mods::alt);
    return key;
}

std::optional<KeyEvent> key_from_extended_name(std::string_view name) {
    static constexpr std::array<std::pair<std::string_view, KeyCode>, 10> kNames = {{
        {"kUP", KeyCode::Up}, {"kDN", KeyCode::Down}, {"kLFT", KeyCode::Left}, {"kRIT", KeyCode::Right},
        {"kHOM", KeyCode::Home}, {"kEND", KeyCode::End}, {"kPRV", KeyCode::PageUp}, {"kNXT", KeyCode::PageDown},
        {"kDC", KeyCode::Delete}, {"kIC", KeyCode::Insert},
    }};
    for (const auto& [prefix, code] : kNames) {
        if (name.size() != prefix.size() + 1 || name.substr(0, prefix.size()) != prefix) continue;
        const char digit = name.back();
        if (digit < '2' || digit > '8') return std::nullopt;
        // xterm's modifier parameter: 1 + (shift=1 | alt=2 | control=4).
        const int bits = digit - '1';
        std::uint8_t m = mods::none;
        if (bits & 1) m |= mods::shift;
        if (bits & 2) m |= mods::alt;
        if (bits & 4) m |= mods::control;
        return KeyEvent::key(code, m);
    }
    return std::nullopt;
}

}  // namespace varediz::term

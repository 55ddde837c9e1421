#pragma once

// The terminal layer's byte-to-key decoding, driven as the terminal's input loop drives it:
// characters (UTF-8) through key_from_char, Esc and a character as that key with Alt, and an
// escape sequence read byte by byte until sequence_state says it is complete or broken. An
// escape sequence is one key or nothing, never characters; a decision once made stays made;
// no sequence grows past 64 bytes.
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "check.hpp"
#include "base/utf8.hpp"
#include "term/cells.hpp"
#include "term/input.hpp"

namespace varediz::fuzz {

namespace key_input {

using term::KeyCode;
using term::KeyEvent;

inline constexpr std::size_t kMaxSequence = 64;  // as the terminal bounds a sequence
inline constexpr std::uint8_t kAllMods = term::mods::shift | term::mods::control | term::mods::alt;

inline void check_char_key(char32_t c, const KeyEvent& key) {
    require(key.kind == term::KeyKind::Press && key.number == 0, "a character key with a kind or number");
    if (key.code != KeyCode::Char) {
        require(c < 0x20 || c == 0x7F, "a printable character became another key");
        return;
    }
    if (key.modifiers == term::mods::none) {
        require(key.ch == c && c >= 0x20 && c != 0x7F, "a character key is not the character read");
        return;
    }
    require(key.modifiers == term::mods::control && c < 0x20, "a character key with stray modifiers");
    const bool letter = key.ch >= U'a' && key.ch <= U'z' && c == key.ch - U'a' + 1;
    const bool digit = key.ch >= U'4' && key.ch <= U'7' && c == key.ch - U'4' + 0x1C;
    require(letter || digit, "a control byte became the wrong Control key");
}

inline void check_sequence_event(std::string_view body, const std::optional<term::Event>& event) {
    if (!event) return;
    if (const auto* key = std::get_if<KeyEvent>(&*event)) {
        require(key->code != KeyCode::Char && key->code != KeyCode::Null, "an escape sequence became a character");
        require((key->modifiers & ~kAllMods) == 0, "an escape sequence gave unknown modifiers");
        require(key->code != KeyCode::F || (key->number >= 1 && key->number <= 20), "a function key out of F1-F20");
    } else if (std::holds_alternative<term::FocusEvent>(*event)) {
        require(body == "[I" || body == "[O", "a focus change from another sequence");
    } else {
        require(std::holds_alternative<term::MouseEvent>(*event), "a sequence gave a resize");
    }
}

// Reads one escape sequence after "Esc" and its introducer at `pos`; returns where the next
// input starts.
inline std::size_t read_sequence(std::string_view data, std::size_t pos) {
    std::string body(1, data[pos++]);
    for (;;) {
        if (pos == data.size()) {
            // Nothing more came: a cut sequence is dropped, "Esc [" alone is Alt+[.
            if (body.size() == 1) {
                const KeyEvent key = term::with_alt(term::key_from_char(static_cast<unsigned char>(body[0])));
                require(key.code == KeyCode::Char && (key.modifiers & term::mods::alt), "Esc [ alone is not Alt+[");
            }
            return pos;
        }
        std::size_t next = pos;
        const char32_t c = utf8::next(data, next);
        if (c > 0xFF) return pos;  // a character inside a sequence cuts it; it stands on its own
        body.push_back(static_cast<char>(c));
        const auto state = term::sequence_state(body);
        const auto event = term::event_from_sequence(body);
        require(state == term::SequenceState::Complete || !event, "an unfinished sequence gave an event");
        check_sequence_event(body, event);
        if (state != term::SequenceState::Incomplete) {
            // Whatever follows cannot change the decision.
            const char after = next < data.size() ? data[next] : 'A';
            require(term::sequence_state(body + after) == term::SequenceState::Broken, "a decided sequence goes on");
            return state == term::SequenceState::Complete ? next : pos;
        }
        pos = next;
        if (body.size() >= kMaxSequence) return pos;
    }
}

}  // namespace key_input

inline void check_key_input(std::string_view data) {
    // The names ncurses gives modified keys.
    const std::string_view name = data.substr(0, 6);
    if (const auto key = term::key_from_extended_name(name)) {
        require(name.size() >= 4 && name.back() >= '2' && name.back() <= '8', "a key from a name without a modifier");
        require(key->code != key_input::KeyCode::Char && key->modifiers != term::mods::none, "a named key is plain");
    }

    std::size_t pos = 0;
    while (pos < data.size()) {
        if (data[pos] == '\x1B' && pos + 1 < data.size()) {
            const char next = data[pos + 1];
            if (next == '[' || next == 'O') {
                pos = key_input::read_sequence(data, pos + 1);
                continue;
            }
            // Esc and a character at once: that character's key with Alt.
            ++pos;
            const char32_t c = utf8::next(data, pos);
            const auto key = term::with_alt(term::key_from_char(c));
            require((key.modifiers & term::mods::alt) != 0, "Esc and a key is not that key with Alt");
            continue;
        }
        const char32_t c = utf8::next(data, pos);
        key_input::check_char_key(c, term::key_from_char(c));
    }
}

}  // namespace varediz::fuzz

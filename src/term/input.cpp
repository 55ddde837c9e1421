#include "term/input.hpp"

#include <curses.h>
#undef lines
#undef columns

#include <array>
#include <chrono>
#include <string>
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
    // Byte 0x03 is 'a' + 2, so Control+C. Line feed (0x0A) becomes Control+J, not Enter.
    if (c >= 0x01 && c <= 0x1A) return KeyEvent::character(U'a' + (c - 0x01), mods::control);
    // These four bytes become Control with 4 to 7: 0x1C is '4', 0x1F is '7'.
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
        // The name must be the prefix and exactly one more character, so plain "kUP" matches
        // nothing here.
        if (name.size() != prefix.size() + 1 || name.substr(0, prefix.size()) != prefix) continue;
        const char digit = name.back();
        if (digit < '2' || digit > '8') return std::nullopt;
        // xterm's modifier parameter: 1 + (shift=1 | alt=2 | control=4).
        const int bits = digit - '1';
        // "kUP6" gives bits 5, which is 1 + 4: Shift and Control.
        std::uint8_t m = mods::none;
        if (bits & 1) m |= mods::shift;
        if (bits & 2) m |= mods::alt;
        if (bits & 4) m |= mods::control;
        return KeyEvent::key(code, m);
    }
    return std::nullopt;
}

}  // namespace varediz::term

namespace varediz::term {

namespace {

// Byte classes of a control sequence. They do not overlap, and a byte from 0x80 up is in none of
// them, whether char is signed or not.
constexpr bool is_param(char c) { return c >= 0x30 && c <= 0x3F; }
constexpr bool is_intermediate(char c) { return c >= 0x20 && c <= 0x2F; }
constexpr bool is_final(char c) { return c >= 0x40 && c <= 0x7E; }

// xterm's modifier parameter: 1 + (shift 1 | alt 2 | control 4 | meta 8); meta reads as alt.
std::optional<std::uint8_t> modifiers_from(unsigned m) {
    // 1 means no modifier; 5 leaves bits 4, Control; 9 leaves bits 8, meta, returned as Alt. Zero
    // is refused, which also keeps m - 1 from wrapping.
    if (m < 1 || m > 16) return std::nullopt;
    const unsigned bits = m - 1;
    std::uint8_t out = mods::none;
    if (bits & 1) out |= mods::shift;
    if (bits & (2 | 8)) out |= mods::alt;
    if (bits & 4) out |= mods::control;
    return out;
}

KeyEvent function_key(unsigned n, std::uint8_t m = mods::none) {
    KeyEvent key = KeyEvent::key(KeyCode::F, m);
    key.number = static_cast<std::uint8_t>(n);
    return key;
}

// The key a letter ends: cursor keys, Home/End and F1-F4 (both after "[" and "O").
std::optional<KeyEvent> letter_key(char final, std::uint8_t m) {
    switch (final) {
        case 'A': return KeyEvent::key(KeyCode::Up, m);
        case 'B': return KeyEvent::key(KeyCode::Down, m);
        case 'C': return KeyEvent::key(KeyCode::Right, m);
        case 'D': return KeyEvent::key(KeyCode::Left, m);
        case 'H': return KeyEvent::key(KeyCode::Home, m);
        case 'F': return KeyEvent::key(KeyCode::End, m);
        // The four letters are consecutive, so 'R' is 1 + 2 = F3.
        case 'P': case 'Q': case 'R': case 'S': return function_key(1u + unsigned(final - 'P'), m);
        default: return std::nullopt;
    }
}

// The key a number before "~" stands for (VT220 and xterm; 7 and 8 are rxvt's Home and End).
std::optional<KeyEvent> numbered_key(unsigned n, std::uint8_t m) {
    switch (n) {
        case 1: case 7: return KeyEvent::key(KeyCode::Home, m);
        case 2: return KeyEvent::key(KeyCode::Insert, m);
        case 3: return KeyEvent::key(KeyCode::Delete, m);
        case 4: case 8: return KeyEvent::key(KeyCode::End, m);
        case 5: return KeyEvent::key(KeyCode::PageUp, m);
        case 6: return KeyEvent::key(KeyCode::PageDown, m);
        default: break;
    }
    // F1-F20, numbered with gaps: 11-15, 17-21, 23-26, 28-29, 31-34.
    static constexpr unsigned kFirst[] = {11, 17, 23, 28, 31};
    static constexpr unsigned kLast[] = {15, 21, 26, 29, 34};
    // The function key that starts the current range. For 24, f goes from 1 to 6 to 11 as two
    // ranges are passed, then 11 + (24 - 23) gives F12.
    unsigned f = 1;
    for (std::size_t i = 0; i < std::size(kFirst); ++i) {
        if (n >= kFirst[i] && n <= kLast[i]) return function_key(f + (n - kFirst[i]), m);
        f += kLast[i] - kFirst[i] + 1;
    }
    return std::nullopt;
}

// Up to two numeric parameters separated by ";"; nullopt for anything else (private markers,
// sub-parameters, more parameters).
struct Params {
    // An empty parameter counts but stays 0: ";5" gives first 0, second 5 and count 2. Only empty
    // text gives count 0.
    unsigned first = 0, second = 0;
    std::size_t count = 0;
};
std::optional<Params> parse_params(std::string_view text) {
    Params p;
    if (text.empty()) return p;
    unsigned* slot = &p.first;
    p.count = 1;
    for (const char c : text) {
        if (c == ';') {
            if (p.count == 2) return std::nullopt;
            slot = &p.second;
            p.count = 2;
        } else if (c >= '0' && c <= '9') {
            // Tested before the digit is added, so a value can reach 100009 at most and cannot
            // overflow, however many digits arrive.
            if (*slot > 10000) return std::nullopt;
            *slot = *slot * 10 + unsigned(c - '0');
        } else {
            return std::nullopt;
        }
    }
    return p;
}

}  // namespace

// Judges the whole body afresh on each call, so the reader can ask after every byte. The two
// special forms come before the general scan, which would take their second byte, '[' or 'M', as a
// final byte and end too early.
SequenceState sequence_state(std::string_view body) {
    if (body.empty()) return SequenceState::Incomplete;
    const char intro = body[0];
    if (intro != '[' && intro != 'O') return SequenceState::Broken;
    // The console's F1-F5: "[[" and one letter.
    if (intro == '[' && body.size() >= 2 && body[1] == '[')
        return body.size() == 3 ? SequenceState::Complete : body.size() < 3 ? SequenceState::Incomplete
                                                                              : SequenceState::Broken;
    // An X10 mouse report: "[M" and three bytes of any value.
    if (intro == '[' && body.size() >= 2 && body[1] == 'M')
        return body.size() == 5 ? SequenceState::Complete : body.size() < 5 ? SequenceState::Incomplete
                                                                              : SequenceState::Broken;
    bool intermediates = false;
    for (std::size_t i = 1; i < body.size(); ++i) {
        const char c = body[i];
        // A final byte ends the sequence, so anything after it makes the body Broken.
        if (is_final(c)) return i + 1 == body.size() ? SequenceState::Complete : SequenceState::Broken;
        // Parameters must come before intermediates; one found after them falls through to Broken.
        if (is_param(c) && !intermediates) continue;
        // Intermediates are accepted only after "[", while "O" may still carry parameters, as in
        // "O5A".
        if (is_intermediate(c) && intro == '[') {
            intermediates = true;
            continue;
        }
        return SequenceState::Broken;
    }
    return SequenceState::Incomplete;
}

// Forms whose bytes are not plain numbers are recognised first; the rest goes through
// parse_params() and then by final byte.
std::optional<Event> event_from_sequence(std::string_view body) {
    if (sequence_state(body) != SequenceState::Complete) return std::nullopt;
    const char intro = body[0];
    const char final = body.back();
    // A complete body has at least two bytes, so the length cannot wrap; it is empty for "[A".
    const std::string_view middle = body.substr(1, body.size() - 2);
    if (intro == '[' && body.size() == 3 && body[1] == '[') {
        if (final >= 'A' && final <= 'E') return function_key(1u + unsigned(final - 'A'));
        return std::nullopt;
    }
    if (intro == '[' && body.size() == 5 && body[1] == 'M') return MouseEvent{};
    // The '<' marks the SGR mouse form, which ends in 'M' or 'm'. It must be caught here because
    // parse_params() refuses '<'.
    if (intro == '[' && !middle.empty() && middle[0] == '<' && (final == 'M' || final == 'm')) return MouseEvent{};
    // Focus reports are "[I" for gained and "[O" for lost.
    if (intro == '[' && middle.empty() && (final == 'I' || final == 'O')) return FocusEvent{final == 'I'};
    if (intro == '[' && middle.empty() && final == 'Z') return KeyEvent::key(KeyCode::BackTab, mods::shift);
    // "OM" is the keypad's Enter in application mode.
    if (intro == 'O' && middle.empty() && final == 'M') return KeyEvent::key(KeyCode::Enter);

    const auto params = parse_params(middle);
    if (!params) return std::nullopt;
    if (final == '~' || final == '^' || final == '@') {
        // rxvt marks Control with "^" and Control+Shift with "@" instead of a parameter.
        if (intro != '[' || params->count == 0) return std::nullopt;
        std::uint8_t m = final == '^' ? mods::control : final == '@' ? mods::control | mods::shift : mods::none;
        if (params->count == 2) {
            const auto extra = modifiers_from(params->second);
            // A modifier parameter goes with "~" only: "[3;5~" is Control+Delete, as is "[3^", but
            // "[3;5^" is dropped.
            if (!extra || final != '~') return std::nullopt;
            m = *extra;
        }
        return numbered_key(params->first, m);
    }
    // Letters: no parameter, or "1;m"; after "O" also a lone modifier ("O5A").
    std::uint8_t m = mods::none;
    if (params->count == 2) {
        // "[1;5A" is Control+Up; a first parameter other than 1 is not a known key.
        if (params->first != 1) return std::nullopt;
        const auto mm = modifiers_from(params->second);
        if (!mm) return std::nullopt;
        m = *mm;
    } else if (params->count == 1) {
        // After "[" a lone number, as in "[5A", is refused rather than read as a modifier.
        if (intro != 'O') return std::nullopt;
        const auto mm = modifiers_from(params->first);
        if (!mm) return std::nullopt;
        m = *mm;
    }
    if (auto key = letter_key(final, m)) return *key;
    return std::nullopt;
}

// ---- reading keys from ncurses ----

namespace {

// Nothing a terminal sends is longer.
constexpr std::size_t kMaxSequence = 64;
constexpr std::size_t kMaxAnswer = 256;
constexpr wint_t kEsc = 0x1B, kBel = 0x07;

// The rest of a terminal's answer still to come, and until when it is waited for.
AnswerTail g_tail = AnswerTail::None;
std::chrono::steady_clock::time_point g_tail_until;

void expect_tail(AnswerTail tail) {
    g_tail = tail;
    g_tail_until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
}

// Whether a character read is part of the rest of a cut answer, and so dropped. Only what such
// an answer holds is taken for it: any other key ends the wait and stands as typed.
bool in_answer_tail(int status, wint_t c) {
    if (g_tail == AnswerTail::None) return false;
    const AnswerTail tail = std::exchange(g_tail, AnswerTail::None);
    if (status == KEY_CODE_YES || std::chrono::steady_clock::now() > g_tail_until) return false;
    const bool digit = c >= '0' && c <= '9';
    const bool text = digit || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == ':' || c == '/' || c == ';';
    const auto go_on = [&](AnswerTail next) {
        g_tail = next;
        return true;
    };
    switch (tail) {
        case AnswerTail::Esc:
            if (c == ']') return go_on(AnswerTail::Osc);
            if (c == '[') return go_on(AnswerTail::Csi);
            return false;
        case AnswerTail::Osc:
            if (c == kBel) return true;
            if (c == kEsc) {
                // ST ends it; an Esc and anything else is a key of its own (a cursor key).
                wtimeout(stdscr, kSequenceGapMs);
                wint_t next = 0;
                const int got = wget_wch(stdscr, &next);
                if (got == OK && next == '\\') return true;
                if (got == KEY_CODE_YES) ungetch(static_cast<int>(next));
                else if (got == OK) unget_wch(static_cast<wchar_t>(next));
                return false;
            }
            return text || c == '?' ? go_on(AnswerTail::Osc) : false;
        case AnswerTail::OscEsc: return c == '\\';
        case AnswerTail::Csi:
            if (c == 'c') return true;
            return digit || c == ';' || c == '?' ? go_on(AnswerTail::Csi) : false;
        case AnswerTail::None: return false;
    }
    return false;
}

// "Esc ]" and a digit start a terminal's answer (a background colour that came late): it is
// read to its end, BEL or ST, and dropped. "Esc ]" and anything else is Alt+].
std::optional<Event> after_osc_intro() {
    wtimeout(stdscr, kSequenceGapMs);
    wint_t c = 0;
    int got = wget_wch(stdscr, &c);
    if (got == ERR) return with_alt(key_from_char(U']'));
    if (got == KEY_CODE_YES || c < '0' || c > '9') {
        if (got == KEY_CODE_YES) ungetch(static_cast<int>(c)); else unget_wch(static_cast<wchar_t>(c));
        return with_alt(key_from_char(U']'));
    }
    for (std::size_t n = 1; n < kMaxAnswer; ++n) {
        got = wget_wch(stdscr, &c);
        if (got == ERR) {
            expect_tail(AnswerTail::Osc);  // cut: its rest is dropped when it comes
            return std::nullopt;
        }
        if (got == KEY_CODE_YES) {
            ungetch(static_cast<int>(c));
            return std::nullopt;
        }
        if (c == kBel) return std::nullopt;
        if (c == kEsc) {
            got = wget_wch(stdscr, &c);
            if (got == ERR) expect_tail(AnswerTail::OscEsc);
            else if (got == KEY_CODE_YES) ungetch(static_cast<int>(c));
            else if (c != '\\') unget_wch(static_cast<wchar_t>(c));
            return std::nullopt;
        }
    }
    return std::nullopt;
}

std::optional<Event> after_escape() {
    // An Esc followed at once by another key is that key with Alt.
    wtimeout(stdscr, 0);
    wint_t next = 0;
    const int st = wget_wch(stdscr, &next);
    if (st == KEY_CODE_YES) ungetch(static_cast<int>(next));
    if (st != OK) return KeyEvent::key(KeyCode::Esc);
    if (next == ']') return after_osc_intro();
    if (next != '[' && next != 'O') return with_alt(key_from_char(static_cast<char32_t>(next)));

    // A sequence ncurses does not know for this terminal type (Control+Up under "screen"):
    // read it to its end so that it is one key, or nothing, and never a row of characters.
    std::string body(1, static_cast<char>(next));
    wtimeout(stdscr, kSequenceGapMs);
    for (;;) {
        const int got = wget_wch(stdscr, &next);
        if (got == ERR) {
            // Nothing more came: "Esc [" alone is Alt+[; a cut sequence is dropped.
            if (body.size() == 1) return with_alt(key_from_char(static_cast<char32_t>(body[0])));
            // A device-attributes answer cut off: its rest is dropped when it comes.
            if (body.starts_with("[?")) expect_tail(AnswerTail::Csi);
            return std::nullopt;
        }
        if (got == KEY_CODE_YES || next > 0xFF) {
            // A decoded key inside a sequence: the sequence was cut; the key stands on its own.
            if (got == KEY_CODE_YES) ungetch(static_cast<int>(next)); else unget_wch(static_cast<wchar_t>(next));
            return std::nullopt;
        }
        body.push_back(static_cast<char>(next));
        switch (sequence_state(body)) {
            case SequenceState::Complete: return event_from_sequence(body);
            case SequenceState::Broken:
                // The byte that broke it (an Esc, a control key) starts the next input.
                unget_wch(static_cast<wchar_t>(next));
                return std::nullopt;
            case SequenceState::Incomplete:
                // Nothing sent by a terminal is this long; drop it rather than grow without end.
                if (body.size() >= kMaxSequence) return std::nullopt;
                break;
        }
    }
}

// Key codes and characters share one number range, so the status must decide first: the same value
// can be a key code or an ordinary character.
std::optional<Event> event_from_input(int status, wint_t value) {
    if (status == KEY_CODE_YES) {
        switch (value) {
            case KEY_MOUSE: {
                MEVENT ev;
                // Takes the report off ncurses' mouse queue. Its position and buttons are not
                // passed on.
                getmouse(&ev);
                return MouseEvent{};
            }
            case KEY_RESIZE: return ResizeEvent{};
            case KEY_UP: return KeyEvent::key(KeyCode::Up);
            case KEY_DOWN: return KeyEvent::key(KeyCode::Down);
            case KEY_LEFT: return KeyEvent::key(KeyCode::Left);
            case KEY_RIGHT: return KeyEvent::key(KeyCode::Right);
            // ncurses names the shifted Up and Down keys for scrolling: KEY_SR is scroll reverse
            // and KEY_SF scroll forward.
            case KEY_SR: return KeyEvent::key(KeyCode::Up, mods::shift);
            case KEY_SF: return KeyEvent::key(KeyCode::Down, mods::shift);
            case KEY_SLEFT: return KeyEvent::key(KeyCode::Left, mods::shift);
            case KEY_SRIGHT: return KeyEvent::key(KeyCode::Right, mods::shift);
            case KEY_SHOME: return KeyEvent::key(KeyCode::Home, mods::shift);
            case KEY_SEND: return KeyEvent::key(KeyCode::End, mods::shift);
            case KEY_SPREVIOUS: return KeyEvent::key(KeyCode::PageUp, mods::shift);
            case KEY_SNEXT: return KeyEvent::key(KeyCode::PageDown, mods::shift);
            case KEY_SDC: return KeyEvent::key(KeyCode::Delete, mods::shift);
            case KEY_SIC: return KeyEvent::key(KeyCode::Insert, mods::shift);
            case KEY_HOME: return KeyEvent::key(KeyCode::Home);
            case KEY_END: return KeyEvent::key(KeyCode::End);
            case KEY_PPAGE: return KeyEvent::key(KeyCode::PageUp);
            case KEY_NPAGE: return KeyEvent::key(KeyCode::PageDown);
            case KEY_BACKSPACE: return KeyEvent::key(KeyCode::Backspace);
            case KEY_ENTER: return KeyEvent::key(KeyCode::Enter);
            case KEY_DC: return KeyEvent::key(KeyCode::Delete);
            case KEY_IC: return KeyEvent::key(KeyCode::Insert);
            case KEY_BTAB: return KeyEvent::key(KeyCode::BackTab, mods::shift);
            default: break;
        }
        // KEY_F(n) is KEY_F0 + n, so subtracting KEY_F0 gives the number back: KEY_F(5) becomes 5.
        if (value >= KEY_F(1) && value <= KEY_F(63)) {
            KeyEvent key = KeyEvent::key(KeyCode::F);
            key.number = static_cast<std::uint8_t>(value - KEY_F0);
            return key;
        }
        // Codes for extended keys are assigned at run time and have no constants, so they are told
        // apart by name. keyname() may return null.
        if (const char* name = keyname(static_cast<int>(value))) {
            if (auto key = key_from_extended_name(name)) return *key;
        }
        return std::nullopt;
    }
    if (value == 0x1B) return after_escape();
    return key_from_char(static_cast<char32_t>(value));
}

}  // namespace

InputRead read_input(std::chrono::milliseconds timeout) {
    wtimeout(stdscr, static_cast<int>(timeout.count()));
    wint_t value = 0;
    const int status = wget_wch(stdscr, &value);
    if (status == ERR) return {};
    if (in_answer_tail(status, value)) return {true, std::nullopt};
    return {true, event_from_input(status, value)};
}

void expect_answer_tail(AnswerTail tail) { expect_tail(tail); }

}  // namespace varediz::term

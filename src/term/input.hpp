#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

#include "term/events.hpp"

namespace varediz::term {

// A character read from the terminal in raw mode, as a key event: control bytes become
// their letter with Control, DEL and BS become Backspace, CR becomes Enter.
KeyEvent key_from_char(char32_t c);

// The same key with Alt held (an Esc prefix before it).
KeyEvent with_alt(KeyEvent key);

// A modified cursor or editing key as ncurses names its extended codes ("kUP5" is Control+Up);
// nullopt for other names.
std::optional<KeyEvent> key_from_extended_name(std::string_view name);

// What a complete escape sequence means. `body` is what follows the Esc: "[" or "O", the
// parameter and intermediate bytes, and the final byte (for the console's "[[A" form, both
// brackets and the letter). Cursor, editing and function keys in the xterm, VT220, console and
// rxvt forms, with xterm's modifier parameter (1 + shift 1, alt 2, control 4, meta 8); mouse
// reports and focus changes as their events. Nullopt for a sequence that is no known key: it is
// dropped whole and never read as characters.
std::optional<Event> event_from_sequence(std::string_view body);

// Where an escape sequence being read ends, given the bytes after the Esc so far.
enum class SequenceState { Incomplete, Complete, Broken };
SequenceState sequence_state(std::string_view body);

// Gaps allowed inside an escape sequence, as ncurses allows after an Esc.
inline constexpr int kSequenceGapMs = 25;

// Where the terminal's answer to a query (Esc ] ... BEL or ST, Esc [ ? ... c) was cut off, its
// rest still to come: it is read and dropped, never taken for keys.
enum class AnswerTail { None, Esc, Osc, OscEsc, Csi };
// The answer cut off at start-up; its rest is dropped if it comes within a second.
void expect_answer_tail(AnswerTail tail);

// One read from the keyboard of ncurses' current screen, waiting up to `timeout`. `got` is
// false after a time-out or an error; an empty `event` is input that means nothing (an unknown
// escape sequence or a terminal's answer, dropped whole).
struct InputRead {
    bool got = false;
    std::optional<Event> event;
};
InputRead read_input(std::chrono::milliseconds timeout);

}  // namespace varediz::term

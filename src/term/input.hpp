#pragma once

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

}  // namespace varediz::term

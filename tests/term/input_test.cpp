/*
 * Checks key decoding by comparing KeyEvent values, with no terminal involved. Characters and
 * control bytes go through key_from_char, whose result with_alt can then extend, while named keys
 * take a separate path through key_from_extended_name, which yields nothing for a name it doesn't
 * know.
 */
#include <gtest/gtest.h>

#include "term/input.hpp"

namespace {

using namespace varediz::term;

TEST(Input, CharactersAndControlBytes) {
    struct Case {
        char32_t in;
        KeyEvent out;
    };
    // Control letters are the byte plus 0x60: 0x03 gives 0x63, 'c'. Enter, Tab and Backspace are
    // exceptions, or 0x0D would come out as control-m.
    const Case cases[] = {
        {U'q', KeyEvent::character(U'q')},
        {U'Q', KeyEvent::character(U'Q')},
        {U'é', KeyEvent::character(U'é')},
        {U'\U0001F600', KeyEvent::character(U'\U0001F600')},
        {0x03, KeyEvent::character(U'c', mods::control)},
        {0x11, KeyEvent::character(U'q', mods::control)},
        {0x0A, KeyEvent::character(U'j', mods::control)},
        {0x0D, KeyEvent::key(KeyCode::Enter)},
        {0x09, KeyEvent::key(KeyCode::Tab)},
        {0x7F, KeyEvent::key(KeyCode::Backspace)},
        {0x08, KeyEvent::key(KeyCode::Backspace)},
        {0x1B, KeyEvent::key(KeyCode::Esc)},
        {0x00, KeyEvent::key(KeyCode::Null)},
        {0x1C, KeyEvent::character(U'4', mods::control)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<unsigned>(c.in));
        EXPECT_EQ(key_from_char(c.in), c.out);
    }
}

TEST(Input, EscPrefixMeansAlt) {
    EXPECT_EQ(with_alt(key_from_char(U'j')), KeyEvent::character(U'j', mods::alt));
    EXPECT_EQ(with_alt(key_from_char(0x03)), KeyEvent::character(U'c', mods::alt | mods::control));
}

// The final digit is one more than a bit mask of shift 1, alt 2 and control 4: 5 means control, 8
// means all three. A missing digit or 9 is refused.
TEST(Input, ExtendedKeyNames) {
    EXPECT_EQ(key_from_extended_name("kUP5"), KeyEvent::key(KeyCode::Up, mods::control));
    EXPECT_EQ(key_from_extended_name("kDN3"), KeyEvent::key(KeyCode::Down, mods::alt));
    EXPECT_EQ(key_from_extended_name("kNXT2"), KeyEvent::key(KeyCode::PageDown, mods::shift));
    EXPECT_EQ(key_from_extended_name("kHOM8"),
              KeyEvent::key(KeyCode::Home, mods::shift | mods::alt | mods::control));
    EXPECT_FALSE(key_from_extended_name("kUP"));
    EXPECT_FALSE(key_from_extended_name("kUP9"));
    EXPECT_FALSE(key_from_extended_name("KEY_F(1)"));
}

}  // namespace

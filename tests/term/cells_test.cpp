/*
 * Draws into small buffers and reads the result back, whole rows through line() and single cells
 * through at(). Each test builds its own Buffer, so they share no state and can run in any order.
 * Together they pin clipping, placeholders, column widths and how styles layer.
 */
#include <gtest/gtest.h>

#include "base/utf8.hpp"
#include "term/cells.hpp"

namespace {

using namespace varediz::term;

TEST(Cells, PutClipsAtLimitAndStyles) {
    Buffer buf(10, 2);
    // The limit is an end column, not a length: from column 1 up to 6 there is room for five
    // letters, and put returns the column after the last one.
    const auto end = buf.put(1, 0, "abcdefgh", bold(fg(colors::red)), 6);
    EXPECT_EQ(end, 6);
    EXPECT_EQ(buf.line(0), " abcde    ");
    EXPECT_EQ(buf.at(1, 0).fg, colors::red);
    EXPECT_TRUE(buf.at(5, 0).bold);
    EXPECT_FALSE(buf.at(6, 0).bold);
    EXPECT_EQ(buf.at(6, 0).fg, colors::fg_default);
}

TEST(Cells, ControlCharactersBecomePlaceholders) {
    Buffer buf(12, 1);
    buf.put(0, 0, "A\x1b[31mB\xc2\x9b\x7f", Style{});
    EXPECT_EQ(buf.line(0), "A\uFFFD[31mB\uFFFD\uFFFD   ");
}

TEST(Cells, InvalidUtf8BecomesPlaceholders) {
    Buffer buf(6, 1);
    // The cut-off sequence e2 82 gives one placeholder per byte, so with ff there are three.
    buf.put(0, 0, "a\xff\xe2\x82z", Style{});
    EXPECT_EQ(buf.line(0), "a\uFFFD\uFFFD\uFFFDz ");
}

TEST(Cells, WideCharactersTakeTwoColumnsAndAreNeverHalved) {
    Buffer buf(6, 1);
    // Two characters fill columns 0 to 3; the third would need 4 and 5, past the limit, so column
    // 4 stays blank.
    EXPECT_EQ(buf.put(0, 0, "株式会社", Style{}, 5), 4);
    EXPECT_EQ(buf.line(0), "株式  ");
    EXPECT_EQ(buf.at(1, 0).ch, 0u);
    EXPECT_EQ(varediz::utf8::display_width("株式a"), 5u);
    EXPECT_EQ(varediz::utf8::display_width("e\u0301"), 1u);
    // Overwriting the left half of a wide character blanks its right half.
    buf.put(0, 0, "x", Style{});
    EXPECT_EQ(buf.line(0), "x 式  ");
}

TEST(Cells, StylePatchKeepsUnsetColours) {
    Buffer buf(4, 1);
    buf.set_style(buf.area(), Style{Color::keep(), colors::stripe, false, false});
    buf.put(0, 0, "ab", fg(colors::green));
    EXPECT_EQ(buf.at(0, 0).bg, colors::stripe);
    EXPECT_EQ(buf.at(0, 0).fg, colors::green);
    EXPECT_EQ(buf.at(3, 0).bg, colors::stripe);
}

TEST(Cells, BoxBorder) {
    Buffer buf(5, 3);
    draw_box(buf, buf.area(), Style{});
    EXPECT_EQ(buf.line(0), "┌───┐");
    EXPECT_EQ(buf.line(1), "│   │");
    EXPECT_EQ(buf.line(2), "└───┘");
    EXPECT_EQ(buf.area().inner(), (Rect{1, 1, 3, 1}));
}

}  // namespace

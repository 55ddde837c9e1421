#include <gtest/gtest.h>

#include "screen/screen.hpp"

namespace {

using varediz::screen::page_size;
using varediz::term::Size;

// The table's data rows: the terminal less the header box (6), the main box's border (2), the
// tab line, the gap, the footer and the table's own header line.
TEST(PageSize, TerminalRowsLessTwelveNotBelowZero) {
    EXPECT_EQ(page_size(Size{80, 40}), 28u);
    EXPECT_EQ(page_size(Size{80, 20}), 8u);
    EXPECT_EQ(page_size(Size{80, 13}), 1u);
    EXPECT_EQ(page_size(Size{80, 12}), 0u);
    EXPECT_EQ(page_size(Size{80, 11}), 0u);
    EXPECT_EQ(page_size(Size{80, 3}), 0u);
    EXPECT_EQ(page_size(Size{80, 65535}), 65523u);
}

TEST(PageSize, UnknownSizeGivesTwenty) { EXPECT_EQ(page_size(std::nullopt), 20u); }

}  // namespace

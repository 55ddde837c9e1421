/*
 * Checks the page size taken from the terminal height: 40 rows give 29, short terminals stop at 0,
 * and an unknown size gives 20.
 */
#include <gtest/gtest.h>

#include "app/run.hpp"

namespace {

using varediz::app::page_size;
using varediz::term::Size;

TEST(PageSize, TerminalRowsLessElevenNotBelowZero) {
    EXPECT_EQ(page_size(Size{80, 40}), 29u);
    EXPECT_EQ(page_size(Size{80, 12}), 1u);
    EXPECT_EQ(page_size(Size{80, 11}), 0u);
    EXPECT_EQ(page_size(Size{80, 3}), 0u);
    EXPECT_EQ(page_size(Size{80, 65535}), 65524u);
}

TEST(PageSize, UnknownSizeGivesTwenty) { EXPECT_EQ(page_size(std::nullopt), 20u); }

}  // namespace

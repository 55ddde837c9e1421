#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/utf8.hpp"
#include "model/store.hpp"
#include "model/views.hpp"
#include "rows.hpp"
#include "term/cells.hpp"

namespace screen_test {

using varediz::model::AhRow;
using varediz::model::AppState;
using varediz::model::SymbolRow;
using varediz::term::Buffer;
using varediz::term::Cell;
using varediz::term::Color;
namespace colors = varediz::term::colors;

using test_support::add;
using test_support::row;

// Column at which `text` starts on row y, or -1. Columns, not bytes: wide characters and
// multi-byte characters are accounted for.
inline int column_of(const Buffer& buf, std::uint16_t y, std::string_view text) {
    std::string line;
    std::vector<std::size_t> offsets;
    for (std::uint16_t x = 0; x < buf.width(); ++x) {
        offsets.push_back(line.size());
        if (buf.at(x, y).ch != 0) varediz::utf8::append(line, buf.at(x, y).ch);
    }
    const std::size_t pos = line.find(text);
    if (pos == std::string::npos) return -1;
    for (std::uint16_t x = 0; x < buf.width(); ++x)
        if (offsets[x] == pos && buf.at(x, y).ch != 0) return x;
    return -1;
}

// The cell where `text` starts on row y; fails the test when it is not there.
inline const Cell& cell_at(const Buffer& buf, std::uint16_t y, std::string_view text) {
    const int x = column_of(buf, y, text);
    static const Cell missing{};
    EXPECT_GE(x, 0) << "\"" << text << "\" not on row " << y << ": \"" << buf.line(y) << "\"";
    return x < 0 ? missing : buf.at(static_cast<std::uint16_t>(x), y);
}

// Every cell of `text` on row y has foreground `fg`.
inline void expect_fg(const Buffer& buf, std::uint16_t y, std::string_view text, Color fg) {
    const int x = column_of(buf, y, text);
    ASSERT_GE(x, 0) << "\"" << text << "\" not on row " << y << ": \"" << buf.line(y) << "\"";
    const std::size_t width = varediz::utf8::display_width(text);
    for (std::size_t i = 0; i < width; ++i)
        EXPECT_EQ(buf.at(static_cast<std::uint16_t>(x + i), y).fg, fg) << "\"" << text << "\" column " << i;
}

// A line inside a box border, padded to the box width.
inline std::string boxed(std::string_view text, std::size_t width) {
    std::string out = "│";
    out += text;
    const std::size_t used = varediz::utf8::display_width(text) + 2;
    if (used < width) out.append(width - used, ' ');
    return out + "│";
}

inline std::string repeat(std::string_view s, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += s;
    return out;
}

}  // namespace screen_test

#include "term/cells.hpp"

#include <unicode/uchar.h>

#include <algorithm>

namespace varediz::term {

namespace {
bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }
}  // namespace

char32_t next_utf8(std::string_view s, std::size_t& pos) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    const unsigned char b0 = byte(pos);
    if (b0 < 0x80) {
        ++pos;
        return b0;
    }
    std::size_t len;
    char32_t c;
    char32_t min;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        len = 2, c = b0 & 0x1F, min = 0x80;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        len = 3, c = b0 & 0x0F, min = 0x800;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        len = 4, c = b0 & 0x07, min = 0x10000;
    } else {
        ++pos;
        return kPlaceholder;
    }
    if (pos + len > s.size()) {
        ++pos;
        return kPlaceholder;
    }
    for (std::size_t i = 1; i < len; ++i) {
        const unsigned char b = byte(pos + i);
        if ((b & 0xC0) != 0x80) {
            ++pos;
            return kPlaceholder;
        }
        c = (c << 6) | (b & 0x3F);
    }
    if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
        ++pos;
        return kPlaceholder;
    }
    pos += len;
    return c;
}

void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

int char_width(char32_t c) {
    if (c >= 0x20 && c < 0x7F) return 1;
    if (is_control(c)) return 1;  // drawn as the placeholder
    if (c == 0x200B || (c >= 0x1160 && c <= 0x11FF)) return 0;
    const auto cat = u_charType(static_cast<UChar32>(c));
    if ((cat == U_NON_SPACING_MARK || cat == U_ENCLOSING_MARK || cat == U_FORMAT_CHAR) && c != 0xAD) return 0;
    const auto eaw = u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_EAST_ASIAN_WIDTH);
    return (eaw == U_EA_WIDE || eaw == U_EA_FULLWIDTH) ? 2 : 1;
}

std::size_t display_width(std::string_view utf8) {
    std::size_t width = 0, pos = 0;
    while (pos < utf8.size()) width += static_cast<std::size_t>(char_width(next_utf8(utf8, pos)));
    return width;
}

void Buffer::resize(std::uint16_t width, std::uint16_t height) {
    width_ = width;
    height_ = height;
    cells_.assign(std::size_t(width) * height, Cell{});
}

void Buffer::clear() { std::fill(cells_.begin(), cells_.end(), Cell{}); }

namespace {
void patch(Cell& cell, const Style& style) {
    if (style.fg.kind != Color::Kind::Keep) cell.fg = style.fg;
    if (style.bg.kind != Color::Kind::Keep) cell.bg = style.bg;
    cell.bold = cell.bold || style.bold;
    cell.underline = cell.underline || style.underline;
}
}  // namespace

void Buffer::set_style(Rect rect, Style style) {
    const std::uint16_t x1 = std::min(rect.right(), width_), y1 = std::min(rect.bottom(), height_);
    for (std::uint16_t y = rect.y; y < y1; ++y)
        for (std::uint16_t x = rect.x; x < x1; ++x) patch(at(x, y), style);
}

std::uint16_t Buffer::put(std::uint16_t x, std::uint16_t y, std::string_view utf8, Style style,
                          std::uint16_t limit) {
    if (y >= height_) return x;
    limit = std::min(limit, width_);
    std::size_t pos = 0;
    while (pos < utf8.size() && x < limit) {
        char32_t c = next_utf8(utf8, pos);
        if (is_control(c)) c = kPlaceholder;
        const int w = char_width(c);
        if (w == 0) continue;
        if (w == 2 && x + 1 >= limit) break;
        // Overwriting half of a wide character leaves its other half as a blank.
        if (at(x, y).ch == 0 && x > 0) at(static_cast<std::uint16_t>(x - 1), y).ch = U' ';
        Cell& cell = at(x, y);
        cell.ch = c;
        patch(cell, style);
        ++x;
        if (w == 2) {
            Cell& tail = at(x, y);
            tail.ch = 0;
            patch(tail, style);
            ++x;
        }
        if (x < width_ && at(x, y).ch == 0) at(x, y).ch = U' ';
    }
    return x;
}

std::string Buffer::line(std::uint16_t y) const {
    std::string out;
    if (y >= height_) return out;
    for (std::uint16_t x = 0; x < width_; ++x) {
        const char32_t c = at(x, y).ch;
        if (c != 0) append_utf8(out, c);
    }
    return out;
}

void draw_box(Buffer& buf, Rect rect, Style border) {
    if (rect.empty()) return;
    const std::uint16_t x1 = static_cast<std::uint16_t>(rect.right() - 1);
    const std::uint16_t y1 = static_cast<std::uint16_t>(rect.bottom() - 1);
    auto set = [&](std::uint16_t x, std::uint16_t y, char32_t c) {
        if (x >= buf.width() || y >= buf.height()) return;
        Cell& cell = buf.at(x, y);
        cell.ch = c;
        patch(cell, border);
    };
    for (std::uint16_t x = rect.x; x <= x1; ++x) {
        set(x, rect.y, U'─');
        set(x, y1, U'─');
    }
    for (std::uint16_t y = rect.y; y <= y1; ++y) {
        set(rect.x, y, U'│');
        set(x1, y, U'│');
    }
    set(rect.x, rect.y, U'┌');
    set(x1, rect.y, U'┐');
    set(rect.x, y1, U'└');
    set(x1, y1, U'┘');
}

}  // namespace varediz::term

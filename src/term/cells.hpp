#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/utf8.hpp"

namespace varediz::term {

struct Color {
    enum class Kind : std::uint8_t { Keep, Default, Indexed, Rgb };
    Kind kind = Kind::Keep;  // Keep: leave the cell's colour as it is when patching
    std::uint8_t index = 0;
    std::uint8_t r = 0, g = 0, b = 0;

    static constexpr Color keep() { return {}; }
    static constexpr Color terminal_default() { return {Kind::Default, 0, 0, 0, 0}; }
    static constexpr Color indexed(std::uint8_t i) { return {Kind::Indexed, i, 0, 0, 0}; }
    static constexpr Color rgb(std::uint8_t r_, std::uint8_t g_, std::uint8_t b_) { return {Kind::Rgb, 0, r_, g_, b_}; }
    constexpr bool operator==(const Color&) const = default;
};

namespace colors {
inline constexpr Color fg_default = Color::terminal_default();
inline constexpr Color black = Color::indexed(0);
inline constexpr Color red = Color::indexed(1);
inline constexpr Color green = Color::indexed(2);
inline constexpr Color yellow = Color::indexed(3);
inline constexpr Color cyan = Color::indexed(6);
inline constexpr Color dark_gray = Color::indexed(8);
inline constexpr Color white = Color::indexed(15);
inline constexpr Color stripe = Color::rgb(20, 20, 28);
// The stripe on a light background: a light tint of the same bluish hue.
inline constexpr Color light_stripe = Color::rgb(232, 232, 240);
}  // namespace colors

// A patch: colours of kind Keep leave the cell's colour alone; bold and underline are added.
struct Style {
    Color fg = Color::keep();
    Color bg = Color::keep();
    bool bold = false;
    bool underline = false;

    constexpr bool operator==(const Style&) const = default;
};

constexpr Style fg(Color c) { return Style{c, Color::keep(), false, false}; }
constexpr Style bold(Style s) { s.bold = true; return s; }

struct Cell {
    char32_t ch = U' ';  // 0 marks the right half of a double-width character
    Color fg = Color::terminal_default();
    Color bg = Color::terminal_default();
    bool bold = false;
    bool underline = false;

    bool operator==(const Cell&) const = default;
};

// A terminal's size in cells.
struct Size {
    std::uint16_t cols = 0;
    std::uint16_t rows = 0;
};

struct Rect {
    std::uint16_t x = 0, y = 0, width = 0, height = 0;

    constexpr std::uint16_t right() const { return static_cast<std::uint16_t>(x + width); }
    constexpr std::uint16_t bottom() const { return static_cast<std::uint16_t>(y + height); }
    constexpr bool empty() const { return width == 0 || height == 0; }
    // The area inside a one-cell border.
    constexpr Rect inner() const {
        if (width < 2 || height < 2) return {static_cast<std::uint16_t>(x + (width ? 1 : 0)), static_cast<std::uint16_t>(y + (height ? 1 : 0)), 0, 0};
        return {static_cast<std::uint16_t>(x + 1), static_cast<std::uint16_t>(y + 1),
                static_cast<std::uint16_t>(width - 2), static_cast<std::uint16_t>(height - 2)};
    }
    // The top `n` rows (at most the whole rect) and what is left below them.
    constexpr Rect top(std::uint16_t n) const { return {x, y, width, n < height ? n : height}; }
    constexpr Rect below(std::uint16_t n) const {
        std::uint16_t k = n < height ? n : height;
        return {x, static_cast<std::uint16_t>(y + k), width, static_cast<std::uint16_t>(height - k)};
    }
    constexpr bool operator==(const Rect&) const = default;
};

// What feed text is drawn as in place of control characters and invalid UTF-8.
inline constexpr char32_t kPlaceholder = utf8::kReplacement;

// The in-memory screen: the frame is drawn here, then flushed to the terminal.
class Buffer {
public:
    Buffer() = default;
    Buffer(std::uint16_t width, std::uint16_t height) { resize(width, height); }

    void resize(std::uint16_t width, std::uint16_t height);
    void clear();

    std::uint16_t width() const { return width_; }
    std::uint16_t height() const { return height_; }
    Rect area() const { return {0, 0, width_, height_}; }

    Cell& at(std::uint16_t x, std::uint16_t y) { return cells_[std::size_t(y) * width_ + x]; }
    const Cell& at(std::uint16_t x, std::uint16_t y) const { return cells_[std::size_t(y) * width_ + x]; }

    // Patches the style of every cell in the rect (clipped to the buffer).
    void set_style(Rect rect, Style style);

    // Writes UTF-8 text on row y from column x, never at or past column `limit` (nor the
    // buffer's edge). Control characters and invalid bytes become kPlaceholder; zero-width
    // characters are dropped; a double-width character that does not fit whole is not drawn.
    // Returns the column after the last one written.
    std::uint16_t put(std::uint16_t x, std::uint16_t y, std::string_view text, Style style,
                      std::uint16_t limit = 0xFFFF);

    // The text of row y, one character per column (wide characters once), as UTF-8.
    std::string line(std::uint16_t y) const;

private:
    std::uint16_t width_ = 0, height_ = 0;
    std::vector<Cell> cells_;
};

// A bordered box with single-line characters over the whole rect.
void draw_box(Buffer& buf, Rect rect, Style border);

}  // namespace varediz::term

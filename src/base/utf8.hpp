#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// UTF-8 in one place: checking it, stepping through it by scalar value and measuring it in
// terminal columns. Every layer uses these rather than looking at bytes itself.
namespace varediz::utf8 {

// What an invalid byte decodes to (and what the screen draws for control characters).
inline constexpr char32_t kReplacement = U'\uFFFD';

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF, no cut-off sequence.
bool is_valid(std::string_view bytes) noexcept;

// A value that can be written as UTF-8: at most U+10FFFF and no surrogate.
constexpr bool is_scalar(char32_t c) { return c <= 0x10FFFF && !(c >= 0xD800 && c <= 0xDFFF); }

constexpr bool is_continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// Decodes one scalar value at `pos` and advances it; invalid sequences yield kReplacement and
// advance by one byte.
char32_t next(std::string_view s, std::size_t& pos);

// Appends one scalar value as UTF-8.
void append(std::string& out, char32_t c);

// Drops the last scalar value: up to three continuation bytes, then the byte that leads them.
void pop_back(std::string& text);

// The first `max_bytes` bytes, moved back to a character boundary when the cut would split one.
std::string_view prefix(std::string_view s, std::size_t max_bytes);

// Scalar values in a text; an invalid byte counts as one (it is drawn as one kReplacement).
std::size_t scalar_count(std::string_view text);

// C0 and C1 control characters and DEL.
constexpr bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

// Display columns of one scalar value: 0 for combining and format characters, 2 for wide and
// full-width ones, 1 otherwise. Control characters are counted as their placeholder (1).
int char_width(char32_t c);

// Display columns of a UTF-8 text as it would be drawn.
std::size_t display_width(std::string_view text);

}  // namespace varediz::utf8

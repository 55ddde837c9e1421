/*
 * Checks, decodes, encodes and measures UTF-8 without keeping state between calls. Counting and
 * measuring walk a text through next, which moves on by at least one byte even on broken input, so
 * those loops end. Shortening a text looks at the continuation bit pattern alone and decodes
 * nothing. Column widths come from ICU's character data once the simple ranges are ruled out.
 */
#include "base/utf8.hpp"

#include <unicode/uchar.h>

#include <cstdint>
#include <cstring>

namespace varediz::utf8 {

bool is_valid(std::string_view bytes) noexcept {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const auto* const end = p + bytes.size();
    while (p < end) {
        const unsigned char c = *p;
        if (c < 0x80) {
            ++p;
            // Feed messages are mostly ASCII: skip it eight bytes at a time.
            while (end - p >= 8) {
                std::uint64_t chunk;
                // Copied rather than cast, because p may have any alignment.
                std::memcpy(&chunk, p, 8);
                // A set high bit means a non-ASCII byte somewhere in the chunk; the outer loop
                // then steps up to it.
                if (chunk & 0x8080808080808080ull) break;
                p += 8;
            }
            continue;
        }
        const auto left = end - p;
        // C0 and C1 are left out because they could lead only overlong forms of ASCII.
        if (c >= 0xC2 && c <= 0xDF) {
            if (left < 2 || !is_continuation(p[1])) return false;
            p += 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            // E0 needs A0..BF (no overlong forms), ED needs 80..9F (no surrogates).
            const unsigned char lo = c == 0xE0 ? 0xA0 : 0x80;
            const unsigned char hi = c == 0xED ? 0x9F : 0xBF;
            if (left < 3 || p[1] < lo || p[1] > hi || !is_continuation(p[2])) return false;
            p += 3;
        } else if (c >= 0xF0 && c <= 0xF4) {
            // F0 needs 90..BF (no overlong forms), F4 needs 80..8F (nothing above U+10FFFF).
            const unsigned char lo = c == 0xF0 ? 0x90 : 0x80;
            const unsigned char hi = c == 0xF4 ? 0x8F : 0xBF;
            if (left < 4 || p[1] < lo || p[1] > hi || !is_continuation(p[2]) || !is_continuation(p[3])) return false;
            p += 4;
        } else {
            return false;
        }
    }
    return true;
}

char32_t next(std::string_view s, std::size_t& pos) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    // Read without a bounds check, so pos must be below s.size().
    const unsigned char b0 = byte(pos);
    if (b0 < 0x80) {
        ++pos;
        return b0;
    }
    std::size_t len;
    char32_t c;
    // The smallest value that needs this length; anything lower is an overlong form.
    char32_t min;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        len = 2, c = b0 & 0x1F, min = 0x80;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        len = 3, c = b0 & 0x0F, min = 0x800;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        len = 4, c = b0 & 0x07, min = 0x10000;
    } else {
        ++pos;
        return kReplacement;
    }
    // With E2 82 at the end of the text, E2 gives one replacement and 82 the next.
    if (pos + len > s.size()) {
        ++pos;
        return kReplacement;
    }
    for (std::size_t i = 1; i < len; ++i) {
        if (!is_continuation(s[pos + i])) {
            ++pos;
            return kReplacement;
        }
        c = (c << 6) | (byte(pos + i) & 0x3F);
    }
    // E0 80 80 decodes to 0, below 0x800; ED A0 80 gives the surrogate D800 and F4 90 80 80 gives
    // 110000. Each is refused here.
    if (c < min || !is_scalar(c)) {
        ++pos;
        return kReplacement;
    }
    pos += len;
    return c;
}

// c is not checked: it must satisfy is_scalar for the result to pass is_valid. U+20AC becomes E2
// 82 AC.
void append(std::string& out, char32_t c) {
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

void pop_back(std::string& text) {
    std::size_t n = text.size();
    while (n > 0 && is_continuation(text[n - 1]) && text.size() - n < 3) --n;
    // n stands just past the lead byte, so one less drops it too; an empty text stays empty.
    text.resize(n > 0 ? n - 1 : 0);
}

std::string_view prefix(std::string_view s, std::size_t max_bytes) {
    if (s.size() <= max_bytes) return s;
    // s[n] is the first byte left out, in range because s is longer than max_bytes. If it is a
    // continuation byte, the cut splits a character: E2 82 AC cut at 2 moves back to 0.
    std::size_t n = max_bytes;
    while (n > 0 && is_continuation(s[n])) --n;
    return s.substr(0, n);
}

std::size_t scalar_count(std::string_view text) {
    std::size_t n = 0;
    for (std::size_t pos = 0; pos < text.size(); ++n) next(text, pos);
    return n;
}

int char_width(char32_t c) {
    if (c >= 0x20 && c < 0x7F) return 1;
    if (is_control(c)) return 1;  // drawn as the placeholder
    // The Hangul range holds vowels and final consonants, which join the syllable begun by a
    // leading consonant.
    if (c == 0x200B || (c >= 0x1160 && c <= 0x11FF)) return 0;
    const auto cat = u_charType(static_cast<UChar32>(c));
    // The soft hyphen, U+00AD, is a format character but is counted as one column.
    if ((cat == U_NON_SPACING_MARK || cat == U_ENCLOSING_MARK || cat == U_FORMAT_CHAR) && c != 0xAD) return 0;
    const auto eaw = u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_EAST_ASIAN_WIDTH);
    return (eaw == U_EA_WIDE || eaw == U_EA_FULLWIDTH) ? 2 : 1;
}

std::size_t display_width(std::string_view text) {
    std::size_t width = 0, pos = 0;
    while (pos < text.size()) width += static_cast<std::size_t>(char_width(next(text, pos)));
    return width;
}

}  // namespace varediz::utf8
